#pragma once

#include <QDateTime>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QTimer;

/// The three-panel status bar: two text panels and the current date. Assistive technology reads
/// it as a status bar whose children are the panels.
class PatchStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit PatchStatusBar(QWidget *parent);
    QLabel *panel(int number) const; // 1 to 3
    void setPanelText(int number, const QString &text);
    /// Where the date panel reads the time; the system clock unless a test sets another.
    void setClock(std::function<QDateTime()> clock);
    /// Wakes the date panel at the start of the next day.
    QTimer *midnightTimer() const { return m_midnight; }
    /// Wakes it every few minutes too, for a clock that was set or a sleep that outlasted a
    /// midnight.
    QTimer *dateCheckTimer() const { return m_dateCheck; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanels();
    void showToday();

    std::array<QLabel *, 3> m_panels{};
    QTimer *m_midnight;
    QTimer *m_dateCheck;
    std::function<QDateTime()> m_clock = &QDateTime::currentDateTime;
};
