#pragma once

// The application object: builds the shared state, runs the login dialog until the user has
// logged in, creates the process and session resources, runs the main window, and releases
// everything in the reverse order.

#include <cstdint>

class SessionComponents;
class StartupDialogs;

// Builds KernelObject into g_lpApp and loads the remote-control protocols. 0 when CtrlFile.ini
// cannot be read (the loader has told the user) or an object cannot be made.
std::uint32_t InitKernelObject();

class CTorvelApp {
public:
    CTorvelApp(SessionComponents& components, StartupDialogs& dialogs);

    // Always false: the program ends when the main window (or the login dialog) closes.
    bool InitInstance();
    // Releases everything start-up made, whatever step it reached; returns the exit code. Its
    // waits for threads (snapshots on a disk that does not answer among them) are bounded.
    int ExitInstance();
    // After ExitInstance: a thread did not end in time and runs on, held in the system. The
    // process must then end at once by std::_Exit, which takes nothing from under it.
    bool LeftThreadsRunning() const { return m_bThreadsLeft; }

private:
    SessionComponents& m_components;
    StartupDialogs& m_dialogs;
    bool m_bThreadsLeft = false;
};
