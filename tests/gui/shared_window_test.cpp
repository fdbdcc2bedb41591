// The window checks both windows share (tests/support/window_contract.h),
// on the Qt window.

#include "gui_support.h"

#include "gui/unit1.h"
#include "support/fresh_process.h"
#include "support/window_contract.h"

#include <QScreen>

#include <memory>

namespace {

class TQtProbe final : public TWindowProbe {
public:
    explicit TQtProbe(TForm1& form) : form_(form) {}

    TControlReading Control(const std::string& name) override
    {
        TControlReading r;
        auto* w = form_.findChild<QWidget*>(QString::fromStdString(name));
        // An unknown name gives back the untouched reading, so found must be looked at before the
        // other fields.
        if (w == nullptr) {
            return r;
        }
        r.found = true;
        r.left = w->x();
        r.top = w->y();
        r.width = w->width();
        r.height = w->height();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            r.text = label->text().toStdString();
            // Only labels are measured against their text; for buttons and combo boxes this field
            // keeps its default.
            r.sizedToText = w->size() == w->sizeHint();
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            r.text = button->text().toStdString();
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            r.text = combo->currentText().toStdString();
        }
        // isHidden() reads the control's own state. isVisible() would be false for every control
        // while the form itself has not been shown.
        r.shown = !w->isHidden();
        r.enabled = w->isEnabled();
        r.fontPixels = w->font().pixelSize();
        r.fontFace = w->font().family().toStdString();
        return r;
    }

    TFrameReading Frame() override
    {
        TFrameReading f;
        f.caption = form_.windowTitle().toStdString();
        f.left = form_.pos().x();
        f.top = form_.pos().y();
        f.outerWidth = form_.frameGeometry().width();
        f.outerHeight = form_.frameGeometry().height();
        const QRect work = form_.screen()->availableGeometry();
        f.workArea = {work.x(), work.y(), work.width(), work.height()};
        f.clientWidth = form_.width();
        f.clientHeight = form_.height();
        f.resizable = form_.minimumSize() != form_.maximumSize();
        const Qt::WindowFlags flags = form_.windowFlags();
        f.minimiseBox = flags.testFlag(Qt::WindowMinimizeButtonHint);
        f.maximiseBox = flags.testFlag(Qt::WindowMaximizeButtonHint);
        f.closeBox = flags.testFlag(Qt::WindowCloseButtonHint);
        f.scrollBars = false;  // a plain QWidget has none
        f.hasIcon = !form_.windowIcon().isNull();
        f.fontPixels = form_.font().pixelSize();
        return f;
    }

    TWindowOperations& Operations() override { return form_; }

private:
    TForm1& form_;
};

class SharedWindow : public FreshProcessTest {
protected:
    void SetUp() override { form = std::make_unique<TForm1>(); }
    void TearDown() override { form.reset(); }
    std::unique_ptr<TForm1> form;
};

TEST_F(SharedWindow, ControlsAsCreated)
{
    TQtProbe probe(*form);
    ExpectControlsAsCreated(probe);
}

TEST_F(SharedWindow, FrameAsCreated)
{
    TQtProbe probe(*form);
    ExpectFrameAsCreated(probe);
}

TEST_F(SharedWindow, OperationsKeepTheirRules)
{
    TQtProbe probe(*form);
    ExpectOperationsKeepTheirRules(probe);
}

}  // namespace
