// The menu-template chooser of the project tree: the templates' localized
// names with their thumbnails, and the button that ends the choice.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "model/menu_templates.h"

class QComboBox;
class QToolBar;
class QToolButton;

namespace kf {

class Tframe_list_template : public QWidget {
    Q_OBJECT

public:
    explicit Tframe_list_template(QWidget* parent = nullptr);

    QToolBar* tb_menu_templates = nullptr;
    QComboBox* cb_templates = nullptr;           // each line holds its template
    QToolButton* bt_browse_template = nullptr;   // never shown
    QToolButton* bt_template_list_ok = nullptr;  // the host wires its click

    // Lists the templates (not owned) in their locale lcid, which they take
    // on, and selects the line named name: the first line when no line is,
    // none for an empty name.
    void Fill(TMenu_Templates* templates, const QString& name, int32_t lcid = UserDefaultLCID());
    // The template of the selected line; null when none is.
    TMenu_Template* SelectedTemplate() const;
    TMenu_Templates* Templates() const { return FTemplates; }

private:
    TMenu_Templates* FTemplates = nullptr;
};

}  // namespace kf
