#include "gui/unit1.h"

#include "app/com_selection.h"
#include "app/form1_layout.h"
#include "app/form1_place.h"
#include "app/programming_sequence.h"
#include "app/stand_in_guard.h"
#include "app/window_events.h"
#include "image/embedded_image.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

#include "gui/korvat_icon.xpm"

TForm1* Form1 = nullptr;

namespace {

QFont WindowFont(int pixels)
{
    QFont font(form1::FONT_FACE);
    font.setPixelSize(pixels);
    return font;
}

QColor ToQColor(TColor color)
{
    // 0x00BBGGRR, as the VCL keeps colours.
    const unsigned c = color;
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

template <typename T>
T* Place(T* control, const form1::TPlace& place)
{
    control->setGeometry(place.left, place.top, place.width, place.height);
    return control;
}

}  // namespace

// ---- TLabel ----------------------------------------------------------------

void TLabel::SetCaption(const QString& caption)
{
    const QRect before = geometry();
    setText(caption);
    adjustSize();
    RepaintNow(before);
}

void TLabel::SetFontColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    RepaintNow(geometry());
}

void TLabel::SetShown(bool visible)
{
    const QRect before = geometry();
    setVisible(visible);
    RepaintNow(before);
}

// The sequence blocks the event loop, so a queued update would not be seen
// until the upgrade ends; repaint the label and what it uncovered now.
void TLabel::RepaintNow(const QRect& before)
{
    QWidget* parent = parentWidget();
    if (parent != nullptr && parent->isVisible()) {
        parent->repaint(before);  // what a shorter or hidden label uncovered
    }
    if (isVisible()) {
        repaint();
    }
}

// ---- TTimer ----------------------------------------------------------------

void TTimer::SetEnabled(bool enabled)
{
    if (!enabled) {
        stop();
    } else if (!isActive()) {
        start();  // QTimer::start would restart a running interval
    }
}

// ---- TForm1 ----------------------------------------------------------------

TForm1::TForm1()
{
    Form1 = this;
    BuildControls();
    ConnectHandlers();
    previousWindowOps_ = WindowOps;
    WindowOps = this;
    // Timer2's interval runs from creation; its ticks wait for a loop.
    Timer2->SetEnabled(true);
}

TForm1::~TForm1()
{
    if (WindowOps == this) {
        WindowOps = previousWindowOps_;
    }
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::BuildControls()
{
    setWindowTitle(FORM1_CAPTION);
    // Single fixed border: title, system menu and close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(form1::CLIENT_WIDTH, form1::CLIENT_HEIGHT);
    // Qt's pixels are the layout's at any scale, so the design size is the
    // size; the frame is not known before the window is shown.
    if (const QScreen* shown = screen(); shown != nullptr) {
        const QRect work = shown->availableGeometry();
        const form1::TOrigin origin =
            form1::WindowOrigin({work.x(), work.y(), work.width(), work.height()}, form1::CLIENT_WIDTH,
                                form1::CLIENT_HEIGHT, form1::CLIENT_WIDTH, form1::CLIENT_HEIGHT);
        move(origin.left, origin.top);
    } else {
        move(form1::LEFT, form1::TOP);
    }
    setWindowIcon(QIcon(QPixmap(korvat_icon_xpm)));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFont(WindowFont(form1::WINDOW_FONT_PIXELS));

    ComboBox1 = Place(new QComboBox(this), form1::COMBO_BOX1);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setFont(WindowFont(form1::LARGE_FONT_PIXELS));
    ComboBox1->setMaxVisibleItems(form1::COMBO_VISIBLE_ITEMS);
    for (int i = 1; i <= form1::COM_PORTS; ++i) {
        ComboBox1->addItem(QString("COM%1").arg(i));
        ComboBox1->setItemData(i - 1, QSize(0, form1::COMBO_ITEM_HEIGHT), Qt::SizeHintRole);
    }
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(form1::COMBO_BOX1_TEXT);
    ComboBox1->hide();

    Label1 = new TLabel(this);
    Label1->setObjectName("Label1");
    Label1->move(form1::LABEL1.left, form1::LABEL1.top);
    Label1->setFont(WindowFont(form1::LARGE_FONT_PIXELS));
    Label1->SetFontColor(ToQColor(clRed));
    Label1->SetCaption(QString(form1::LABEL1_LENGTH, form1::LABEL1_FILL));
    Label1->hide();

    Memo1 = Place(new QPlainTextEdit(this), form1::MEMO1);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
    QStringList lines;
    for (const std::string& line : EmbeddedFirmwareLines()) {
        lines << QString::fromStdString(line);
    }
    Memo1->setPlainText(lines.join('\n'));

    Button14 = Place(new QPushButton(form1::BUTTON14_CAPTION, this), form1::BUTTON14);
    Button14->setObjectName("Button14");

    ProgressBar1 = Place(new QProgressBar(this), form1::PROGRESS_BAR1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, PROGRESS_MAX);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Button2 = Place(new QPushButton(form1::BUTTON2_CAPTION, this), form1::BUTTON2);
    Button2->setObjectName("Button2");
    Button2->hide();

    Timer1 = new TTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(TIMER1_INTERVAL_MS);

    Label2 = new TLabel(this);
    Label2->setObjectName("Label2");
    Label2->move(form1::LABEL2.left, form1::LABEL2.top);
    Label2->setFont(WindowFont(form1::LARGE_FONT_PIXELS));
    Label2->SetFontColor(ToQColor(clRed));
    Label2->SetCaption(form1::LABEL2_CAPTION);
    Label2->hide();

    Button1 = Place(new QPushButton(form1::BUTTON1_CAPTION, this), form1::BUTTON1);
    Button1->setObjectName("Button1");

    Label3 = new TLabel(this);
    Label3->setObjectName("Label3");
    Label3->move(form1::LABEL3.left, form1::LABEL3.top);
    Label3->SetCaption(QString(form1::LABEL3_LENGTH, ' '));

    Timer2 = new TTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(TIMER2_INTERVAL_MS);

    for (TLabel* label : {Label1, Label2, Label3}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(false);
        label->setAutoFillBackground(true);
    }

    // Tab order: ComboBox1, Memo1, Button14, ProgressBar1, Button2, Button1.
    setTabOrder(ComboBox1, Memo1);
    setTabOrder(Memo1, Button14);
    setTabOrder(Button14, ProgressBar1);
    setTabOrder(ProgressBar1, Button2);
    setTabOrder(Button2, Button1);
}

void TForm1::ConnectHandlers()
{
    connect(Button14, &QPushButton::clicked, this, [this] { DispatchGuarded([this] { Button14Click(Button14); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { DispatchGuarded([this] { Button2Click(Button2); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { DispatchGuarded([this] { Button1Click(Button1); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Due(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Due(); });
    // A change is a choice from the list or an edit by the user; setting the
    // text from code is neither.
    connect(ComboBox1, &QComboBox::activated, this,
            [this](int) { DispatchGuarded([this] { ComboBox1Change(ComboBox1); }); });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString&) { DispatchGuarded([this] { ComboBox1Change(ComboBox1); }); });
}

void TForm1::Timer1Due()
{
    DispatchGuarded([this] { Timer1Timer(Timer1); });
}

void TForm1::Timer2Due()
{
    if (!everShown_) {
        timer2Held_ = true;  // delivered once the window is first shown
        return;
    }
    DispatchGuarded([this] { Timer2Timer(Timer2); });
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (everShown_) {
        return;
    }
    everShown_ = true;
    if (timer2Held_) {
        timer2Held_ = false;
        QTimer::singleShot(0, this, [this] { DispatchGuarded([this] { Timer2Timer(Timer2); }); });
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (modalLoop_ != nullptr) {
        modalLoop_->quit();  // the first close ends FormCreate's loop
    } else {
        QCoreApplication::quit();
    }
}

// ---- the upgrade run --------------------------------------------------------

void TForm1::BeginUpgradeRun()
{
    if (runDepth_++ > 0) {
        return;
    }
    timer1TickHeld_ = false;
    timer2TickHeld_ = false;
    QCoreApplication::instance()->installEventFilter(this);
    runClock_.emplace(CurrentClock(), WAIT_SLICE_MICROS);
    clockBeforeRun_ = InstallClock(&*runClock_);
    runLink_.emplace();
}

void TForm1::EndUpgradeRun()
{
    if (runDepth_ > 1) {
        --runDepth_;
        return;
    }
    runLink_.reset();
    // Input that arrived after the last wait is dropped like the rest: the
    // filter still acts while these events are handled.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    runDepth_ = 0;
    InstallClock(clockBeforeRun_);
    runClock_.reset();
    QCoreApplication::instance()->removeEventFilter(this);
    // A tick that fell due is delivered once, from the event loop, and only
    // if its timer is still enabled then (a disabled timer ticks no more).
    if (timer1TickHeld_) {
        timer1TickHeld_ = false;
        QTimer::singleShot(0, this, [this] {
            if (Timer1->Enabled()) {
                Timer1Due();
            }
        });
    }
    if (timer2TickHeld_) {
        timer2TickHeld_ = false;
        QTimer::singleShot(0, this, [this] {
            if (Timer2->Enabled()) {
                Timer2Due();
            }
        });
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (runDepth_ == 0) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Timer:
        if (watched == Timer1) {
            timer1TickHeld_ = true;
            return true;
        }
        if (watched == Timer2) {
            timer2TickHeld_ = true;
            return true;
        }
        return false;  // Qt's own timers (repaints, the platform) go on
    case QEvent::Close:
        event->ignore();  // the window stays; nothing is broken off
        return true;
    case QEvent::Shortcut:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        // Clicks, keys, wheel and the pointer's other events: dropped, so
        // none of them reaches a handler when the run is over.
        return event->isInputEvent();
    }
}

// ---- handlers --------------------------------------------------------------

void TForm1::Button14Click(QObject*)
{
    AddImageFileFromDialog();
}

void TForm1::Button2Click(QObject*)
{
    // Asked before the run begins, so nothing has been sent when "No" ends it.
    if (!UpgradeMayStart(&standInConsent_, [this] { return AskStandInConsent(); })) {
        return;
    }
    const TUpgradeRun run(*this);
    StartUpgrade();
}

void TForm1::Timer1Timer(QObject*)
{
    const TUpgradeRun run(*this);
    ContinueUpgrade();
}

void TForm1::ComboBox1Change(QObject*)
{
    SelectComPort();
}

void TForm1::FormCreate(QObject*)
{
    // The image from Memo1 and the one CFTDI; the window is not shown yet,
    // and the modal loop needs it hidden before it begins.
    LoadImageAndUsbLibrary();
    hide();

    QEventLoop loop;
    struct TLoopScope {
        QEventLoop*& slot;
        ~TLoopScope() { slot = nullptr; }
    } scope{modalLoop_};
    modalLoop_ = &loop;
    show();
    loop.exec(QEventLoop::DialogExec);
    hide();
}

void TForm1::Button1Click(QObject*)
{
    // The pass alone writes the image too.
    if (!UpgradeMayStart(&standInConsent_, [this] { return AskStandInConsent(); })) {
        return;
    }
    const TUpgradeRun run(*this);
    RunProgramMemoryPassAlone();
}

void TForm1::Timer2Timer(QObject*)
{
    DetectionTick();
}

// ---- TWindowOperations -----------------------------------------------------

void TForm1::ShowLabel1(bool visible)
{
    Label1->SetShown(visible);
}

void TForm1::SetLabel1Color(TColor color)
{
    Label1->SetFontColor(ToQColor(color));
}

void TForm1::SetLabel1Text(const std::string& text)
{
    Label1->SetCaption(QString::fromStdString(text));
}

void TForm1::ShowLabel2(bool visible)
{
    Label2->SetShown(visible);
}

void TForm1::SetLabel3Text(const std::string& text)
{
    Label3->SetCaption(QString::fromStdString(text));
}

void TForm1::ShowButton2(bool visible)
{
    Button2->setVisible(visible);
}

int TForm1::ProgressPosition() const
{
    return ProgressBar1->value();
}

void TForm1::SetProgressPosition(int position)
{
    // QProgressBar ignores a value outside its range; the window holds it.
    ProgressBar1->setValue(std::clamp(position, 0, PROGRESS_MAX));
    if (ProgressBar1->isVisible()) {
        ProgressBar1->repaint();
    }
}

void TForm1::SetTimer1Enabled(bool enabled)
{
    Timer1->SetEnabled(enabled);
}

int TForm1::ComboBox1ItemIndex() const
{
    const int index = ComboBox1->currentIndex();
    // Text typed over the selection selects nothing.
    if (index >= 0 && ComboBox1->currentText() != ComboBox1->itemText(index)) {
        return -1;
    }
    return index;
}

std::string TForm1::ComboBox1ItemText(int index) const
{
    if (index < 0 || index >= ComboBox1->count()) {
        return {};
    }
    return ComboBox1->itemText(index).toStdString();
}

std::vector<std::string> TForm1::Memo1Lines() const
{
    std::vector<std::string> lines;
    const QTextDocument* document = Memo1->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        lines.push_back(block.text().toStdString());
    }
    return lines;
}

bool TForm1::RunOpenDialog1(std::string* path)
{
    QFileDialog dialog(this);
    dialog.setObjectName("OpenDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    *path = dialog.selectedFiles().first().toStdString();
    return true;
}

bool TForm1::AskStandInConsent()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, FORM1_CAPTION, STAND_IN_QUESTION, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

// ---- program entry ---------------------------------------------------------

void ShowException(const char* message)
{
    QWidget* parent = (Form1 != nullptr && Form1->isVisible()) ? Form1 : nullptr;
    QMessageBox::critical(parent, FORM1_CAPTION, QString::fromUtf8(message));
}

int RunApplication()
{
    // Closing the window ends the loops, not the last-window rule.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1* form = nullptr;
    DispatchGuarded([&form] {
        form = new TForm1;
        DispatchGuarded([form] { form->FormCreate(form); });
        form->show();
        QApplication::exec();
    });
    delete form;
    return 0;
}

bool LoadWindowFonts()
{
    // The layout was drawn for MS Sans Serif's bitmap metrics (8 pt: 11
    // pixels, in a 13-pixel cell). Debian's fonts-wine carries that face as
    // Wine's own copy, outside fontconfig's folders (and a bitmap font, which
    // Debian's fontconfig hides): it is loaded for this program alone.
    if (!QFontDatabase::families().contains(form1::FONT_FACE)) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(WINE_MS_SANS_SERIF));
    }
    return QFontDatabase::families().contains(form1::FONT_FACE);
}
