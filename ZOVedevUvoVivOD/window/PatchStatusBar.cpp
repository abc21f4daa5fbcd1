#include "window/PatchStatusBar.h"

#include "window/AccessibleFactory.h"
#include "window/Twips.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QLocale>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace Twips = olbra::Twips;

namespace {

// A plain widget reads as a bare client area; the bar is to be read as a status bar (its panels,
// plain labels, are its children).
QAccessibleInterface *accessibleStatusBar(const QString &className, QObject *object)
{
    if (className == QLatin1String("PatchStatusBar") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::StatusBar);
    return nullptr;
}

} // namespace

PatchStatusBar::PatchStatusBar(QWidget *parent) : QWidget(parent), m_midnight(new QTimer(this)), m_dateCheck(new QTimer(this))
{
    olbra::installAccessibleFactory(&accessibleStatusBar);
    for (QLabel *&panel : m_panels) {
        panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
    }
    // A coarse timer may wake well before its time over a whole day.
    m_midnight->setSingleShot(true);
    m_midnight->setTimerType(Qt::PreciseTimer);
    connect(m_midnight, &QTimer::timeout, this, &PatchStatusBar::showToday);
    // The midnight timer counts time elapsed, not the wall clock: a clock set by hand or by the
    // network, or a sleep across midnight, leaves it wrong, and this check puts it right.
    m_dateCheck->setInterval(std::chrono::minutes(1));
    connect(m_dateCheck, &QTimer::timeout, this, &PatchStatusBar::showToday);
    m_dateCheck->start();
    showToday();
}

QLabel *PatchStatusBar::panel(int number) const { return m_panels.at(number - 1); }

void PatchStatusBar::setPanelText(int number, const QString &text)
{
    panel(number)->setText(text);
    layoutPanels();
}

void PatchStatusBar::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    showToday();
}

void PatchStatusBar::showToday()
{
    const QDateTime now = m_clock();
    m_panels[2]->setText(QLocale::system().toString(now.date(), QLocale::ShortFormat));
    // Wake when the next day starts, in the clock's own time zone: at midnight, or where a change
    // to summer time skips midnight, at the day's first hour. A wake a moment early shows the same
    // day and waits again for the little that is left.
    const QDate tomorrow = now.date().addDays(1);
    const QDateTime next = now.timeSpec() == Qt::TimeZone ? tomorrow.startOfDay(now.timeZone())
                                                          : tomorrow.startOfDay(now.timeSpec(), now.offsetFromUtc());
    // No day is longer than 25 hours; a clock that says otherwise is caught by the periodic check.
    constexpr qint64 longestDay = 25LL * 3600 * 1000;
    m_midnight->start(std::chrono::milliseconds(std::clamp<qint64>(now.msecsTo(next), 1, longestDay)));
}

void PatchStatusBar::resizeEvent(QResizeEvent *) { layoutPanels(); }

void PatchStatusBar::layoutPanels()
{
    // Panel 3 is 1000 twips; panel 2 is as wide as its text, at least 800; panel 1 takes the rest,
    // at least 800.
    const int minimum = Twips::toPixels(800);
    const int third = Twips::toPixels(1000);
    const int second = std::max(minimum, m_panels[1]->sizeHint().width());
    const int first = std::max(minimum, width() - second - third);
    m_panels[0]->setGeometry(0, 0, first, height());
    m_panels[1]->setGeometry(first, 0, second, height());
    m_panels[2]->setGeometry(first + second, 0, third, height());
}
