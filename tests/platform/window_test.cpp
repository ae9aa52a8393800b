// Window services answered from the machine's windows: handles, rectangles, visibility, foreground.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/window.h"

namespace {

// Installs a machine with one visible and one hidden window, then checks that indices turn into
// handles and back, that the rectangle and info queries answer for a window and for the desktop,
// and that a handle is refused once the machine has lost its window.
TEST(WindowTest, MachineWindowsAndTheDesktop) {
    plat::Machine m;
    plat::MachineWindow w;
    w.visible = false;
    m.windows = {plat::MachineWindow{}, w};
    m.foregroundWindow = 1;
    plat::SetMachine(m);
    plat::HWND a = plat::WindowHandle(0), b = plat::WindowHandle(1);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(plat::WindowHandle(2), nullptr);
    EXPECT_EQ(plat::WindowIndex(b), 1);
    EXPECT_EQ(plat::WindowIndex(plat::GetDesktopWindow()), -1);
    EXPECT_EQ(plat::GetForegroundWindow(), b);
    EXPECT_TRUE(plat::IsWindowVisible(a));
    EXPECT_FALSE(plat::IsWindowVisible(b));

    plat::RECT r{};
    ASSERT_TRUE(plat::GetWindowRect(a, &r));
    EXPECT_EQ(r.right, 640);
    plat::WINDOWINFO wi{};
    EXPECT_FALSE(plat::GetWindowInfo(a, &wi)) << "cbSize must be set";
    wi.cbSize = sizeof wi;
    ASSERT_TRUE(plat::GetWindowInfo(a, &wi));
    EXPECT_EQ(wi.rcClient.top, 24);
    EXPECT_EQ(wi.dwStyle & plat::WS_VISIBLE, plat::WS_VISIBLE);
    ASSERT_TRUE(plat::GetWindowInfo(plat::GetDesktopWindow(), &wi));
    EXPECT_EQ(wi.rcWindow.right, static_cast<int32_t>(m.desktopWidth));

    m.windows.clear();  // handles of windows the machine no longer has are refused
    plat::SetMachine(m);
    EXPECT_FALSE(plat::GetWindowRect(a, &r));
    // foregroundWindow is still 1 here while the window list is empty, so the index has no window
    // behind it and the query must answer null.
    EXPECT_EQ(plat::GetForegroundWindow(), nullptr);
    plat::ResetMachine();
}

}  // namespace
