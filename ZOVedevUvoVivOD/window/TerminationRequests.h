#pragma once

#include <QObject>

class QWidget;

namespace olbra {

/// Requests to end the window's program (SIGTERM: the session ending, a kill from an
/// administrator, a Wayland desktop, which has no close request of its own to send from outside).
/// The first request is taken up by the event loop. While start-up still runs (its wait for
/// another program's lock, or a box it shows, lets events through) it ends the program at once,
/// as an unhandled request would: start-up has left nothing for the user to finish. Once the
/// window is handed over, it closes the window as its close box does, and the program ends as
/// after it; when the window will not close (a box is open, Apply is running) the program ends at
/// once. Every later request ends the program at once.
class TerminationRequests : public QObject {
public:
    TerminationRequests();
    ~TerminationRequests() override;

    /// From now on the first request closes the window.
    void closeOnRequest(QWidget &window);

private:
    void onRequest();

    QWidget *m_window = nullptr;
};

} // namespace olbra
