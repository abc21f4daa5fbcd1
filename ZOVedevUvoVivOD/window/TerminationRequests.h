#pragma once

#include <QObject>

class QWidget;

namespace olbra {

/// Requests to end the window's program (SIGTERM: the session ending, a kill from an
/// administrator, a Wayland desktop, which has no close request of its own to send from outside).
/// Until the window is handed over, a request ends the program at once, as an unhandled one would:
/// start-up has not yet left anything for the user to finish. Once handed over, the first request
/// closes the window as its close box does, and the program ends as after it; when the window
/// will not close (a box is open, Apply is running) the program ends at once, and so it does at
/// every later request.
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
