// The log pane's list: a model that the log fills through ILogTreeView
// (row i is entry i, newest first) and the tree view that shows it.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QTreeView>
#include <functional>
#include <optional>

#include "foundation/log.h"

namespace kf {

// Row colours by severity: warnings amber, errors red, anything else (and a
// row without an entry) the list's own background.
QColor LogRowColor(std::optional<TSeverity> Severity, const QColor& Window);

class TLogTreeModel : public QAbstractTableModel, public ILogTreeView {
    Q_OBJECT

public:
    explicit TLogTreeModel(QObject* parent = nullptr);

    // ILogTreeView; main thread (the log's owner thread).
    int HeaderColumnCount() const override { return 2; }
    void SetRootNodeCount(int Count) override;
    void SetCellTextProvider(std::function<QString(int Node, int Column)> Provider) override;

    // The severity of a row's entry, asked only for rows the log has filled.
    void SetSeverityProvider(std::function<std::optional<TSeverity>(int Node)> Provider);
    // Rows shown at most (the newest entries); 0: no limit.
    void SetRowLimit(int Limit);
    // The colour of rows without a warning or error colour.
    void SetWindowColor(const QColor& Color) { m_window = Color; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static constexpr int kRowHeight = 16;

private:
    int Visible(int Count) const;

    std::function<QString(int, int)> m_text;
    std::function<std::optional<TSeverity>(int)> m_severity;
    int m_count = 0;  // the log's entries as last told
    int m_rows = 0;   // rows shown: m_count cut to m_limit
    int m_limit = 0;
    QColor m_window;
};

// The list's view: grid lines between cells; OnResize after each resize.
class TLogTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit TLogTreeView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return kDockedSize; }

    std::function<void()> OnResize;

    static constexpr QSize kDockedSize{192, 82};
    // The pane's size when it floats.
    static constexpr QSize kFloatingSize{160, 230};
    static constexpr QSize kMinimumSize{120, 20};

protected:
    void resizeEvent(QResizeEvent* e) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
};

}  // namespace kf
