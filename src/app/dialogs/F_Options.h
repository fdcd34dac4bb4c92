// The Options dialog: every user setting on eleven pages. Values travel by
// the declared binding (Bindings: a control or a form property per setting,
// or why none); the dialog adds the list contents, value conversions, the
// working-folder check, reset, sound previews, the menu default texts and
// the live theme and preview switches. Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/control_binding.h"
#include "app/video_choice_texts.h"
#include "foundation/log.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace kf {

class IFileDialogs;
class MinSecSpinBox;
class TBrowseFolder;
class TBurningEngine;
class TEventSounds;
class TFrm_ReelforgeMain;
class TLanguageChoice;
class TMenu_Templates;
class TReelforgeSettings;
class TTextStorage;

class TFrm_Options : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString Aud_default_language READ Aud_default_language WRITE SetAud_default_language)
    Q_PROPERTY(QString Stt_default_language READ Stt_default_language WRITE SetStt_default_language)
    Q_PROPERTY(QString menu_template_name READ menu_template_name WRITE Setmenu_template_name)
    Q_PROPERTY(int menu_text_reduction READ menu_text_reduction WRITE Setmenu_text_reduction)
    Q_PROPERTY(QString burn_writer READ burn_writer WRITE Setburn_writer)
    Q_PROPERTY(QString burn_speed READ burn_speed WRITE Setburn_speed)
    Q_PROPERTY(int Enc_target_size READ Enc_target_size WRITE SetEnc_target_size)
    Q_PROPERTY(qlonglong Chap_Duration_Ms READ Chap_Duration_Ms WRITE SetChap_Duration_Ms)
    Q_PROPERTY(qlonglong Chap_Minimum_Segment_Duration_Ms READ Chap_Minimum_Segment_Duration_Ms WRITE
                   SetChap_Minimum_Segment_Duration_Ms)
    Q_PROPERTY(int Enc_Conversion_priority READ Enc_Conversion_priority WRITE SetEnc_Conversion_priority)
    Q_PROPERTY(int Enc_video_qmin READ Enc_video_qmin WRITE SetEnc_video_qmin)
    Q_PROPERTY(int deinterleave_method READ deinterleave_method WRITE Setdeinterleave_method)
    Q_PROPERTY(int img_output_resolution READ img_output_resolution WRITE Setimg_output_resolution)
    Q_PROPERTY(bool Vp_PlaySoundEvents READ Vp_PlaySoundEvents WRITE SetVp_PlaySoundEvents)

public:
    // Made once at start-up beside the main window, whose Options actions
    // then open it.
    explicit TFrm_Options(TFrm_ReelforgeMain* main);
    ~TFrm_Options() override;

    // The whole edit: Page -1 keeps the page shown last. True after OK.
    bool ShowOptions(TReelforgeSettings& Settings, TBurningEngine* Burner, int Page,
                     TMenu_Templates* Templates);
    void RefreshTemplates(TMenu_Templates& Templates);
    void RefreshAfterLanguageSwitch(TReelforgeSettings& Settings);
    bool SelectSoundFile(const QString& EventTitle, QLineEdit* Edit);
    void EnablePlayButtons(bool Enable);
    void SoundEnded();
    void StoreMenuDefaults();
    // Which control shows which setting, or why none does.
    static TBindingTable Bindings();
    // A video-format list as this dialog shows it (translated), "Automatic" included.
    QStringList VideoChoiceEntries(TVideoChoiceList list) const;

    // --- form properties carried by the binding
    QString Aud_default_language() const;
    void SetAud_default_language(const QString& code);
    QString Stt_default_language() const;
    void SetStt_default_language(const QString& code);
    QString menu_template_name() const;
    void Setmenu_template_name(const QString& name);
    int menu_text_reduction() const;
    void Setmenu_text_reduction(int value);
    QString burn_writer() const;
    void Setburn_writer(const QString& device);
    QString burn_speed() const;
    void Setburn_speed(const QString& speed);
    int Enc_target_size() const;
    void SetEnc_target_size(int megabytes);
    qlonglong Chap_Duration_Ms() const;
    void SetChap_Duration_Ms(qlonglong ms);
    qlonglong Chap_Minimum_Segment_Duration_Ms() const;
    void SetChap_Minimum_Segment_Duration_Ms(qlonglong ms);
    int Enc_Conversion_priority() const;
    void SetEnc_Conversion_priority(int value);
    int Enc_video_qmin() const;
    void SetEnc_video_qmin(int value);
    int deinterleave_method() const;
    void Setdeinterleave_method(int value);
    int img_output_resolution() const;
    void Setimg_output_resolution(int value);
    bool Vp_PlaySoundEvents() const;
    void SetVp_PlaySoundEvents(bool value);

    // The target size a text in the size box stands for (200..8500 MB).
    static int TargetSizeOfText(const QString& text, const QStringList& entries);

    // --- handlers
    void FormActivate();
    void BtOkClick();
    void BtResetClick();
    void Bt_Browse_Working_FolderClick();
    void Gen_ThemeClick();
    void Gen_FlipPreviewChange();
    void CbTargetSizeItemClick(int index);
    void BtStt_Rendering_SettingsClick();
    void bt_browse_menu_templateClick();
    void Aud_CompressorChange();
    void Aud_Compressor_MaxGainChange();
    void ckPlaySoundEventsClick();
    void VST5NewText(QTreeWidgetItem* item, int column);
    // Controls that mean something only while another is on follow it.
    void UpdateDependentControls();

    // --- controls
    QTabWidget* PgCtrl_settings = nullptr;
    QPushButton* BtCancel = nullptr;
    QPushButton* BtOk = nullptr;
    QPushButton* BtReset = nullptr;
    TTextStorage* Ts_Options = nullptr;
    TTextStorage* TS_MenuDefaults = nullptr;
    TBrowseFolder* BrowseFolder = nullptr;
    QLineEdit* Gen_WorkingFolder = nullptr;
    QPushButton* Bt_Browse_Working_Folder = nullptr;
    QCheckBox* Gen_FlipPreview = nullptr;
    QCheckBox* Gen_CheckForUpdate = nullptr;
    QCheckBox* chap_autoinsertchapter = nullptr;
    QCheckBox* Chap_dont_insert_in_small_segments = nullptr;
    QListWidget* Gen_Theme = nullptr;
    TLanguageChoice* Language_Choice = nullptr;
    MinSecSpinBox* sp_chap_duration = nullptr;
    MinSecSpinBox* sp_min_chap_duration = nullptr;
    QLineEdit* Chap_name_format = nullptr;
    QComboBox* cb_default_menu_template = nullptr;
    QPushButton* bt_browse_menu_template = nullptr;
    QComboBox* cb_text_reduction = nullptr;
    QTreeWidget* VST5 = nullptr;
    QComboBox* TvFmt_video_standard = nullptr;
    QComboBox* cb_DvdRes = nullptr;
    QComboBox* TvFmt_tv_screen = nullptr;
    QComboBox* dvd_writers_list = nullptr;
    QComboBox* dvd_speed_list = nullptr;
    QLineEdit* Gen_Default_Project_Name = nullptr;
    QComboBox* cb_stt_language = nullptr;
    QAction* BtStt_Rendering_Settings = nullptr;
    QComboBox* cb_aud_language = nullptr;
    QCheckBox* Aud_Compressor = nullptr;
    QSlider* Aud_Compressor_MaxGain = nullptr;
    QComboBox* cb_enc_quality = nullptr;
    QComboBox* CbTargetSize = nullptr;
    QComboBox* Cb_Conv_Priority = nullptr;
    QComboBox* cb_deinterleave_method = nullptr;
    QComboBox* padding_method = nullptr;
    QCheckBox* ckPlaySoundEvents = nullptr;
    // The five sound groups: completion, question, writable disc, problem, update.
    QLabel* SoundHeaders[5] = {};
    QLineEdit* SoundEdits[5] = {};
    QPushButton* SoundBrowse[5] = {};
    QPushButton* SoundPlay[5] = {};

protected:
    bool event(QEvent* e) override;

private:
    void BuildControls();
    QString Tr(const char* English) const;
    // Selects the entry of a language list whose language has the code.
    static void SelectLanguage(QComboBox* list, const QString& code);
    static QString SelectedLanguage(const QComboBox* list);
    IFileDialogs& Dialogs() const;
    // The window's sound player; null without a window.
    TEventSounds* Sounds() const;
    // The window's update check has a site it can ask.
    bool UpdateSiteSetUp() const;
    // Large enough for every page tab, within the screen.
    void FitPageTabs();

    TFrm_ReelforgeMain* m_main;                    // not owned, outlives the dialog
    TReelforgeSettings* m_settings = nullptr;     // during ShowOptions
    TMenu_Templates* m_templates = nullptr;        // the window's, not owned
    // The settings as the dialog found them, given back on Cancel: a reset
    // and the controls that act at once (theme, flip, text styles) change
    // them before OK.
    struct Snapshot;
    std::unique_ptr<Snapshot> m_before;
};

// The Options dialog of the running program; null before it is made and after it is gone.
extern TFrm_Options* Frm_Options;

}  // namespace kf
