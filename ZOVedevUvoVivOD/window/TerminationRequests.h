#pragma once

#include <QObject>

class QWidget;

namespace olbra {

/// Requests to end the window's program (SIGTERM: the session ending, a kill from an
/// administrator, a Wayland desktop, which has no close request of its own to send from outside).
/// The first request is taken up by the event loop. It ends the program at once, as an unhandled
/// request would, when it comes during a wait for another program's lock or while a box is open:
/// nothing is left for the user to finish there. Otherwise it closes the window as its close box
/// does, and the program ends as after it; a request that comes while start-up still runs is
/// taken up once start-up has handed the window over. Every later request ends the program at
/// once.
class TerminationRequests : public QObject {
public:
    TerminationRequests();
    ~TerminationRequests() override;

    /// From now on the first request closes the window.
    void closeOnRequest(QWidget &window);

private:
    void onRequest();
    void closeWindow();

    QWidget *m_window = nullptr;
    bool m_pending = false;
};

} // namespace olbra
