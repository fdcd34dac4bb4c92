/*
 * Runs a modal dialog that picks a writer and a speed, waits for a usable disc and then lets the
 * burn start, by button or by countdown. Execute installs an event handler on the engine, fills
 * the writer list and enters the modal loop; engine events are queued to the dialog's thread and
 * arrive in EngineEvent, which judges the disc and alone switches the countdown on. The one-second
 * timer started by Execute counts down or, while no countdown runs, times the sound that calls for
 * a disc. Both ways to start end in accept(), after which Execute hands the chosen speed to the
 * engine. The engine pointer is borrowed for one Execute call and is null outside it.
 */
#include "app/dialogs/F_SelectBurner.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "app/C_TextStorage.h"
#include "app/core/event_sounds.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"

namespace kf {

namespace {

// These English texts are also the keys that Text() passes to the translation store. The
// placeholders are filled by SafeFormat in the order of its arguments, so a changed placeholder
// needs the matching change at the call.
const char* const kInsertDisc = "Please insert a writable disc in the selected burner.";
const char* const kStartsByItself = "The burning process will start automatically.";
const char* const kWrongDisc = "Wrong disc. Use one of these:";
const char* const kOverwriteCaption = "Rewritable disc inserted";
const char* const kNotEmpty = "The disc inserted is not empty.";
const char* const kDataLost = "If you continue, all the previous data on the disc will be lost.";
const char* const kContinue = "Do you want to continue?";
const char* const kDiscInserted = "%s disc inserted";
const char* const kBytesFree = "%s - %s bytes free";
const char* const kNoDisc = "No disc in burner";
const char* const kMinSize = "Min. disc size %s";
const char* const kStartsIn = "%s disc inserted, burning will start in %d seconds";
const char* const kTypingDelay = "Burning will start in %d seconds";
const char* const kSpeedAdvice = "For best results, we recommend a lower writing speed (x4)";
const char* const kSpeedAdviceHeader = "Burning speed recommendation";
const char* const kNoWriter = "No DVD writer was found.";
const char* const kNoDrive =
    "The system shows no optical drive (%s). Check that the drive is connected and switched on.";
const char* const kNoAccess =
    "You may not use %s. Ask for access to the optical drive devices (usually membership of the "
    "\"cdrom\" group), then log in again.";
const char* const kNotWriter = "%s cannot write DVDs, or another program holds it.";

// Holds the English texts this dialog passes to Text(), and the constructor registers them with
// the text storage. A text newly passed to Text() belongs in this list too.
QStringList DialogTexts()
{
    return {QStringLiteral("Burn DVD"),
            QStringLiteral("Burning Speed"),
            QStringLiteral("Delete folder after successful burn"),
            QStringLiteral("Don't eject disc at completion"),
            QStringLiteral("Volume Name"),
            QStringLiteral("&Burn"),
            QStringLiteral("&Cancel"),
            kInsertDisc,
            kStartsByItself,
            kWrongDisc,
            kOverwriteCaption,
            kNotEmpty,
            kDataLost,
            kContinue,
            kDiscInserted,
            kBytesFree,
            kNoDisc,
            kMinSize,
            kStartsIn,
            kTypingDelay,
            kSpeedAdvice,
            kSpeedAdviceHeader,
            kNoWriter,
            kNoDrive,
            kNoAccess,
            kNotWriter};
}

constexpr int kWritersMinWidth = 340;
// Pixels from the right end of the writer row to the point where the speed balloon is anchored.
constexpr int kBalloonInset = 25;
constexpr int kWriterImage = 10;

}  // namespace

TFrm_CheckMedia::TFrm_CheckMedia(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Tw_CheckMedia"));
    // Has to exist before the first Text() call, since Text() goes through it; the window title on
    // the next line is already such a call.
    TsBurn = new TTextStorage(QStringLiteral("TsBurn"), DialogTexts(), this);
    setWindowTitle(Text("Burn DVD"));
    resize(337, 251);

    auto* column = new QVBoxLayout(this);
    LbTitle = new QLabel(this);
    LbTitle->setObjectName(QStringLiteral("LbTitle"));
    LbTitle->setWordWrap(true);
    column->addWidget(LbTitle);

    Tb_dvd_writers = new QWidget(this);
    Tb_dvd_writers->setObjectName(QStringLiteral("Tb_dvd_writers"));
    auto* writersRow = new QHBoxLayout(Tb_dvd_writers);
    writersRow->setContentsMargins(0, 0, 0, 0);
    dvd_writers_list = new QComboBox(Tb_dvd_writers);
    dvd_writers_list->setObjectName(QStringLiteral("dvd_writers_list"));
    // Sets the width of the drop-down list, not of the box, so long writer names can be read
    // although the dialog itself is narrow.
    dvd_writers_list->view()->setMinimumWidth(kWritersMinWidth);
    CbSpeeds = new QComboBox(Tb_dvd_writers);
    CbSpeeds->setObjectName(QStringLiteral("CbSpeeds"));
    CbSpeeds->setToolTip(Text("Burning Speed"));
    CbSpeeds->hide();
    // The writers list takes the width the speed list leaves.
    writersRow->addWidget(dvd_writers_list, 1);
    writersRow->addWidget(CbSpeeds, 0);
    column->addWidget(Tb_dvd_writers);

    ck_DeleteFolder = new QCheckBox(Text("Delete folder after successful burn"), this);
    ck_DeleteFolder->setObjectName(QStringLiteral("ck_DeleteFolder"));
    Ck_DontEject = new QCheckBox(Text("Don't eject disc at completion"), this);
    Ck_DontEject->setObjectName(QStringLiteral("Ck_DontEject"));
    column->addWidget(ck_DeleteFolder);
    column->addWidget(Ck_DontEject);

    Tb_Volume_Name = new QWidget(this);
    Tb_Volume_Name->setObjectName(QStringLiteral("Tb_Volume_Name"));
    auto* nameRow = new QHBoxLayout(Tb_Volume_Name);
    nameRow->setContentsMargins(0, 0, 0, 0);
    lb_volumename = new QLabel(Text("Volume Name"), Tb_Volume_Name);
    lb_volumename->setObjectName(QStringLiteral("lb_volumename"));
    Ed_Volume_Name = new QLineEdit(Tb_Volume_Name);
    Ed_Volume_Name->setObjectName(QStringLiteral("Ed_Volume_Name"));
    nameRow->addWidget(lb_volumename, 0);
    nameRow->addWidget(Ed_Volume_Name, 1);
    column->addWidget(Tb_Volume_Name);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtBurn = new QPushButton(Text("&Burn"), this);
    BtBurn->setObjectName(QStringLiteral("BtBurn"));
    // Stays disabled until EngineEvent has accepted a disc, so the button cannot start a burn
    // without one.
    BtBurn->setEnabled(false);
    BtCancel = new QPushButton(Text("&Cancel"), this);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    buttons->addWidget(BtBurn);
    buttons->addWidget(BtCancel);
    column->addLayout(buttons);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    column->addWidget(StatusBar);

    countdown = new QTimer(this);
    countdown->setObjectName(QStringLiteral("countdown"));
    countdown->setInterval(1000);

    connect(BtBurn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(countdown, &QTimer::timeout, this, &TFrm_CheckMedia::countdownTimer);
    // The activated signal comes from a choice by the user, not from setCurrentIndex. Code that
    // selects a row itself therefore calls the handler directly afterwards, for writers and speeds
    // alike.
    connect(dvd_writers_list, qOverload<int>(&QComboBox::activated), this,
            [this](int) { dvd_writers_listItemClick(); });
    connect(CbSpeeds, qOverload<int>(&QComboBox::activated), this,
            [this](int) { CbSpeedsItemClick(); });
    // textEdited is not emitted by setText, so VolumeNameEdited can write the corrected name back
    // without calling itself again.
    connect(Ed_Volume_Name, &QLineEdit::textEdited, this, &TFrm_CheckMedia::VolumeNameEdited);
}

TFrm_CheckMedia::~TFrm_CheckMedia() = default;

QString TFrm_CheckMedia::Text(const char* English) const
{
    return TsBurn->Translate(QString::fromUtf8(English));
}

// Gathers the digits and separators from the whole text, drops the rest and multiplies the number
// by 1395. "x2,4" becomes "2.4", then 2.4 * 1395 = 3348. Digits apart from each other are joined,
// so a text should hold one number only. A lone "." fails the conversion and gives -1, while "x0"
// gives 0, which EngineEvent treats like no wish.
int32_t TFrm_CheckMedia::WantedSpeed(const QString& SpeedText)
{
    // The decimal point is "." or "," whatever the user's locale.
    QString number;
    for (const QChar c : SpeedText) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            number += c;
        else if (c == QLatin1Char('.') || c == QLatin1Char(','))
            number += QLatin1Char('.');
    }
    if (number.isEmpty())
        return -1;
    bool ok = false;
    const double factor = number.toDouble(&ok);  // C locale: "1.2.3" is no number
    // The range is tested on the double, before the cast, because a value beyond int32_t could not
    // be converted.
    if (!ok || !std::isfinite(factor) || factor * kKbPerSpeedFactor > INT32_MAX)
        return -1;
    return int32_t(std::lround(factor * kKbPerSpeedFactor));
}

QString TFrm_CheckMedia::MediaName() const
{
    return m_engine ? MediaTypeName(m_engine->GetMediaType()) : QString();
}

// With an empty list the title explains why no writer is offered; otherwise it asks for a disc. It
// reads the combo box, so the list must be filled first.
void TFrm_CheckMedia::DefaultTitle()
{
    if (dvd_writers_list->count() == 0)
        LbTitle->setText(NoWriterText());
    else
        LbTitle->setText(Text(kInsertDisc) + QStringLiteral("\r\n") + Text(kStartsByItself));
}

// Chooses one of three hints: no device file found, some device files not open to this user for
// reading and writing, or drives that are accessible although the engine lists no writer. One
// refused drive among several is enough for the access hint, which then names just the refused
// ones.
QString TFrm_CheckMedia::NoWriterText() const
{
    // Writers are the kernel's SCSI optical devices; an engine that lists
    // none either has none or may not open the ones there are.
    const QDir dev(DeviceFolder);
    QStringList drives;
    // Device nodes are neither regular files nor folders, so QDir lists them only with the System
    // flag. Files is there as well, which lets ordinary files named like drives match in another
    // DeviceFolder.
    for (const QString& name : dev.entryList({QStringLiteral("sr[0-9]*")}, QDir::System | QDir::Files,
                                             QDir::Name))
        drives << dev.filePath(name);
    QStringList refused;
    for (const QString& drive : drives)
        if (::access(QFile::encodeName(drive).constData(), R_OK | W_OK) != 0)
            refused << drive;
    QString advice;
    if (drives.isEmpty())
        advice = SafeFormat(Text(kNoDrive), {dev.filePath(QStringLiteral("sr*"))});
    else if (!refused.isEmpty())
        advice = SafeFormat(Text(kNoAccess), {refused.join(QStringLiteral(", "))});
    else
        advice = SafeFormat(Text(kNotWriter), {drives.join(QStringLiteral(", "))});
    return Text(kNoWriter) + QLatin1Char(' ') + advice;
}

bool TFrm_CheckMedia::Execute(TEventSounds* Sounds, TBurningEngine* Engine,
                              int64_t RequiredSectors, const QString& SpeedText,
                              const QString& Writer)
{
    if (!Engine)
        return false;
    m_sounds = Sounds;
    // The size is kept in sectors of 2048 bytes, so 1000 sectors are shown as 2,048,000 bytes. A
    // negative request becomes 0, which turns off both the size check and the minimum size
    // message.
    m_requiredSize = std::max<int64_t>(0, RequiredSectors);
    m_engine = Engine;
    m_tickCount = 0;
    m_soundTicks.clear();
    // Each Execute call gets its own number, captured by the event handler, so an event still
    // queued from an earlier call can be told apart.
    const uint64_t run = ++m_run;

    // The engine's former handler is kept and put back before returning, so a caller's own handler
    // is replaced only while the dialog runs.
    const TBurnStatusEvent saved = Engine->GetOnEvent();
    QPointer<TFrm_CheckMedia> self(this);
    Engine->SetOnEvent([self, run](TSender, int32_t Code, int32_t Value, const QString&) {
        // The engine's thread: handed to the dialog, dropped with it.
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, Code, Value] {
                // The run is compared here, on the dialog's thread, and not when the event is
                // raised, because the run may end while the event waits in the queue.
                if (self && self->m_run == run)
                    self->EngineEvent(Code, Value);
            },
            Qt::QueuedConnection);
    });
    // Comes after the handler is installed, so events raised from here on reach the dialog. Being
    // queued, they are handled once an event loop runs, when the writer list below is already
    // filled.
    Engine->SetEnablePolling(true);

    std::vector<TBurnWriterItem> writers;
    Engine->GetWriterList(writers);
    dvd_writers_list->clear();
    int selected = -1;
    for (size_t i = 0; i < writers.size(); ++i) {
        // Rows are added in the engine's order because the row number is later passed to SetWriter
        // as the writer's index. Sorting or filtering the box would select the wrong drive.
        dvd_writers_list->addItem(writers[i].Name, writers[i].Device);
        dvd_writers_list->setItemData(int(i), kWriterImage, Qt::UserRole + 1);
        // Writers are device paths; an old drive letter matches none.
        if (selected < 0 && !Writer.isEmpty() && writers[i].Device == Writer)
            selected = int(i);
    }
    // Must be set before the modal loop starts, as EngineEvent reads it when it preselects a
    // speed.
    m_wantedSpeed = WantedSpeed(SpeedText);
    if (!writers.empty()) {
        dvd_writers_list->setCurrentIndex(selected >= 0 ? selected : 0);
        dvd_writers_listItemClick();
    } else {
        HideSpeeds(true);
    }

    DefaultTitle();
    // Follows the writer selection above, which clears the status bar and would wipe this message.
    StatusBar->showMessage(m_requiredSize > 0
                               ? SafeFormat(Text(kMinSize), FormatByteSize(m_requiredSize * 2048))
                               : QString());
    m_counting = false;
    // The timer runs for the whole dialog, not just during a countdown, since its ticks also time
    // the call for a disc.
    countdown->start();
    const int result = exec();
    countdown->stop();
    m_counting = false;
    ++m_run;  // what the engine still sends belongs to no run
    // Needs m_speeds and the box still filled and the engine still set, so it precedes the
    // clean-up. When the box has no speed selected, the engine's write speed is left as it is.
    if (result == QDialog::Accepted && CbSpeeds->currentIndex() >= 0)
        Engine->SetWriteSpeed(m_speeds, CbSpeeds->currentIndex());
    Engine->SetOnEvent(saved);
    // The balloon may last 20 seconds, longer than the dialog, so it is taken down here.
    if (m_balloonShown) {
        QToolTip::hideText();
        m_balloonShown = false;
    }
    m_engine = nullptr;
    return result == QDialog::Accepted;
}

// Starts over for the selected writer: the countdown stops, the button is disabled and the old
// speeds go, as they belonged to the disc in the former drive. Only a later media event that
// passes the checks in EngineEvent starts the count again.
void TFrm_CheckMedia::dvd_writers_listItemClick()
{
    if (m_engine && dvd_writers_list->currentIndex() >= 0)
        m_engine->SetWriter(dvd_writers_list->currentIndex());
    m_counting = false;
    m_secondsLeft = kCountdownSeconds;
    DefaultTitle();
    StatusBar->clearMessage();
    BtBurn->setEnabled(false);
    HideSpeeds(true);
}

// Hides the speed box and, with Empty, forgets its contents. The box and m_speeds are cleared
// together because a box row serves as an index into m_speeds.
void TFrm_CheckMedia::HideSpeeds(bool Empty)
{
    CbSpeeds->hide();
    if (Empty) {
        CbSpeeds->clear();
        m_speeds.clear();
    }
}

void TFrm_CheckMedia::ShowSpeeds()
{
    CbSpeeds->show();
}

// Handles three events: a changed disc is checked and may start the countdown, a removed one
// resets the controls, and a change of drives rebuilds the writer list. It runs on the dialog's
// thread, where touching the widgets is allowed.
void TFrm_CheckMedia::EngineEvent(int32_t Code, int32_t Value)
{
    (void)Value;
    if (!m_engine)
        return;
    if (Code == BEV_MEDIA_CHANGED) {
        if (!m_engine->MediaPresent()) {
            BtBurn->setEnabled(false);
            HideSpeeds(false);
            return;
        }
        // Too small or declined: ejected, and nothing counts down until the
        // next disc (a slot drive does not eject it).
        const auto refuse = [this] {
            m_engine->OpenTray();
            m_counting = false;
            BtBurn->setEnabled(false);
            HideSpeeds(false);
        };
        // Both sides are in sectors. The size is tested before the question about existing data,
        // so the user is not asked to give up the contents of a disc that would be refused anyway.
        if (m_requiredSize > 0 && m_engine->EmptyMediaSize() < m_requiredSize) {
            LbTitle->setText(Text(kWrongDisc) + QStringLiteral("\r\n") +
                             m_engine->GetSuitableMediaList(m_requiredSize));
            refuse();
            return;
        }
        // Three answers lead three ways: Yes goes on to the speeds and the countdown, No ejects
        // the disc and waits for another, and Cancel closes the whole dialog, so Execute returns
        // false.
        if (m_engine->GetMediaStatus() == 1) {
            const int answer = WideMessageBox(Text(kNotEmpty) + QStringLiteral("\r\n") +
                                                  Text(kDataLost) + QStringLiteral("\r\n") +
                                                  Text(kContinue),
                                              Text(kOverwriteCaption),
                                              MB_YESNOCANCEL | MB_ICONQUESTION);
            if (answer == IDCANCEL) {
                m_counting = false;
                reject();
                return;
            }
            if (answer != IDYES) {
                refuse();
                return;
            }
        }
        BtBurn->setEnabled(true);
        m_engine->GetWriteSpeeds(m_speeds);
        CbSpeeds->clear();
        for (const TBurnSpeedItem& s : m_speeds)
            CbSpeeds->addItem(s.Text, s.Speed);
        ShowSpeeds();
        if (!m_speeds.empty()) {
            // Takes the first listed speed that is not above the wanted one, or the last entry
            // when all are above it. With 11160, 5580 and 2790 listed, a wish of 5580 picks row 1
            // and a wish of 1395 picks row 2. This is the fastest match only if the list runs from
            // fast to slow. Without a wish, row 0 is taken.
            int index = 0;
            if (m_wantedSpeed > 0) {
                index = int(m_speeds.size()) - 1;
                for (size_t i = 0; i < m_speeds.size(); ++i) {
                    if (m_speeds[i].Speed <= m_wantedSpeed) {
                        index = int(i);
                        break;
                    }
                }
            }
            CbSpeeds->setCurrentIndex(index);
            // Called by hand because setCurrentIndex does not emit activated; the advice on high
            // speeds thus also appears for a preselected speed.
            CbSpeedsItemClick();
        }
        m_secondsLeft = kCountdownSeconds;
        m_counting = true;
        const QString media = MediaName();
        LbTitle->setText(SafeFormat(Text(kDiscInserted), media));
        StatusBar->showMessage(SafeFormat(Text(kBytesFree), media,
                                          FormatByteSize(m_engine->EmptyMediaSize() * 2048)));
    } else if (Code == BEV_MEDIA_REMOVED) {
        StatusBar->showMessage(Text(kNoDisc));
        BtBurn->setEnabled(false);
        HideSpeeds(true);
    } else if (Code == BEV_DRIVES_CHANGED) {
        // Read before the list is cleared, since clear() resets the current index to -1.
        const int previous = dvd_writers_list->currentIndex();
        std::vector<TBurnWriterItem> writers;
        m_engine->GetWriterList(writers);
        dvd_writers_list->clear();
        for (const TBurnWriterItem& w : writers)
            dvd_writers_list->addItem(w.Name, w.Device);
        // The selection is kept by position. If row 2 was selected and two writers remain, 2 is
        // out of range and row 0 is taken. Either way the handler runs, so the engine is given the
        // writer and the disc state starts afresh.
        if (!writers.empty() && previous >= 0 && previous < int(writers.size())) {
            dvd_writers_list->setCurrentIndex(previous);
            dvd_writers_listItemClick();
        } else if (!writers.empty()) {
            dvd_writers_list->setCurrentIndex(0);
            dvd_writers_listItemClick();
        }
        // A writer plugged in (or the last one gone) changes what the user must do.
        if (!m_counting)
            DefaultTitle();
    }
}

void TFrm_CheckMedia::CbSpeedsItemClick()
{
    const int i = CbSpeeds->currentIndex();
    // The advice appears from factor 9 upwards, that is from 9 * 1395 = 12555 kB/s. The index is
    // checked first because the box reports -1 when it is empty.
    if (i >= 0 && i < int(m_speeds.size()) && m_speeds[size_t(i)].Speed / kKbPerSpeedFactor >= 9) {
        const QPoint anchor =
            Tb_dvd_writers->mapToGlobal(QPoint(Tb_dvd_writers->width() - kBalloonInset,
                                               Tb_dvd_writers->height()));
        QToolTip::showText(anchor,
                           QStringLiteral("<b>%1</b><br>%2")
                               .arg(Text(kSpeedAdviceHeader).toHtmlEscaped(),
                                    Text(kSpeedAdvice).toHtmlEscaped()),
                           this, QRect(), kBalloonMs);
        m_balloonShown = true;
    } else if (m_balloonShown) {
        // Hides the tooltip only if this dialog put it up, so choosing a slow speed leaves other
        // tooltips alone.
        QToolTip::hideText();
        m_balloonShown = false;
    }
}

// Runs once a second in one of two modes. Without a countdown it counts ticks for the sound; with
// one it takes a second off and accepts the dialog at zero.
void TFrm_CheckMedia::countdownTimer()
{
    if (!m_counting) {
        // The count starts at 0 and is raised after the test, so the sound comes on the sixth
        // waiting tick and then every 60 ticks: at counts 5, 65, 125. Ticks during a countdown are
        // not counted.
        if (m_tickCount % kSoundEveryTicks == kFirstSoundTick) {
            m_soundTicks.push_back(m_tickCount);
            if (m_sounds)
                m_sounds->PlayEventSound(kSoundMediaRequired, false);
        }
        ++m_tickCount;
        return;
    }
    if (!m_engine) {
        m_counting = false;
        return;
    }
    // Asks the engine on each tick instead of relying on the removal event alone, so the time
    // cannot run out without a disc. The count goes back to 15 each time.
    if (!m_engine->MediaPresent()) {
        m_secondsLeft = kCountdownSeconds;
        DefaultTitle();
        return;
    }
    // From 15, the first tick shows 14 and the fifteenth reaches 0 and accepts. The timer was
    // already running when the disc came, so the first second may be shorter than a full one.
    --m_secondsLeft;
    if (m_secondsLeft < 1) {
        m_counting = false;
        accept();
        return;
    }
    LbTitle->setText(SafeFormat(Text(kStartsIn), MediaName(), m_secondsLeft));
}

// Replaces the name by its sanitized form while the user types, and holds off a running countdown
// so the burn does not start in the middle of typing.
void TFrm_CheckMedia::VolumeNameEdited()
{
    const QString text = Ed_Volume_Name->text();
    const QString safe = SanitizeFileName(text);
    if (safe != text) {
        // setText moves the cursor to the end, so its position is saved first and then limited to
        // the new length: position 9 in a name cut to 8 characters becomes 8.
        const int cursor = Ed_Volume_Name->cursorPosition();
        Ed_Volume_Name->setText(safe);
        Ed_Volume_Name->setCursorPosition(std::min<int>(cursor, int(safe.size())));
    }
    // Each edit gives the full 15 seconds again. Without a countdown the title is left alone, as
    // it may be asking for a disc.
    if (m_counting) {
        m_secondsLeft = kCountdownSeconds;
        LbTitle->setText(SafeFormat(Text(kTypingDelay), kCountdownSeconds));
    }
}

}  // namespace kf
