#include "UiTestSupport.h"

#include "ui/Widgets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace juce
{
// The framework's own loop body (declared the same way by its plug-in clients): dispatches one
// pending message, or returns false when none is queued.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);

void PrintTo(const Colour& colour, std::ostream* os)
{
    *os << "(" << int(colour.getRed()) << "," << int(colour.getGreen()) << "," << int(colour.getBlue()) << ","
        << int(colour.getAlpha()) << ")";
}
} // namespace juce

namespace
{
// The framework's GUI side is started once for the whole binary and shut down at its end. The
// binary counts as a stand-alone program, as the application does: on X11 that makes the
// framework enable Xlib's thread support and install its error handlers, without which the
// first harmless X error (a window hint the display's window manager does not know) ends the
// process.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

class GuiEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &noApplication;
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] testing::Environment* const guiEnvironment = testing::AddGlobalTestEnvironment(new GuiEnvironment);
} // namespace

namespace uitest
{

juce::Image render(juce::Component& component, juce::Colour background)
{
    juce::Image image(juce::Image::RGB, std::max(1, component.getWidth()), std::max(1, component.getHeight()), true);
    juce::Graphics g(image);
    g.fillAll(background);
    component.paintEntireComponent(g, true);
    return image;
}

void saveArtifact(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(TOLVA_UI_ARTIFACTS);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    ASSERT_TRUE(out.openedOk() && png.writeImageToStream(image, out)) << file.getFullPathName();
}

int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(int(a.getRed()) - int(b.getRed())), std::abs(int(a.getGreen()) - int(b.getGreen())),
                     std::abs(int(a.getBlue()) - int(b.getBlue()))});
}

void pumpPending()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

bool pumpUntil(const std::function<bool()>& done, int maxRounds)
{
    for (int round = 0; round < maxRounds; ++round)
    {
        pumpPending();
        if (done())
            return true;
        juce::Thread::sleep(5);
    }
    return done();
}

::StyledDialog* styledDialogTitled(const juce::String& title)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i));
            w != nullptr && w->getName() == title)
            return dynamic_cast<::StyledDialog*>(w->getContentComponent());
    return nullptr;
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

} // namespace uitest
