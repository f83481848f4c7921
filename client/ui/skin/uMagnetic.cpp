/*
 * Listens to the move, resize and visibility events of registered windows and corrects their
 * places after the fact. A move or resize is compared with the place last stored for that window,
 * snapped against the work area and the other visible windows, and stored again. An owner's move
 * also carries its glued windows by the same distance. Moves made here raise the same events, so a
 * flag tells the filter to ignore them, and the stored places must then be updated by hand.
 */
#include "client/ui/skin/uMagnetic.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

namespace {

struct Edges {
    int l, t, r, b;
};

// Right and bottom are exclusive here, unlike QRect::right() and bottom(), so windows standing
// side by side share the same edge number.
Edges edgesOf(const QRect &r)
{
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// Moves `edge` onto the nearest matching target edge (last match wins); returns the shift.
int snapEdge(int edge, std::initializer_list<int> targets, int snap, int current)
{
    // With no match the shift passed in survives, which lets calls be chained over several edges
    // and targets. A distance of exactly `snap` does not match.
    int shift = current;
    for (int t : targets)
        if (std::abs(t - edge) < snap)
            shift = t - edge;
    return shift;
}

} // namespace

TMagnetic::TMagnetic(QObject *parent) : QObject(parent) {}

TMagnetic::~TMagnetic()
{
    for (const Entry &e : m_windows)
        if (e.window)
            e.window->removeEventFilter(this);
}

bool TMagnetic::PlacementAllowed()
{
    // The prefix also covers platform names such as "wayland-egl".
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QRect TMagnetic::SnapMove(const QRect &moving, const QList<QRect> &others, int snap)
{
    const Edges m = edgesOf(moving);
    int dx = 0;
    int dy = 0;
    for (const QRect &o : others) {
        const Edges e = edgesOf(o);
        // Horizontal edges count only against a target that overlaps vertically or lies within
        // `snap` of doing so; the second test is the same for the other axis.
        if (m.t < e.b + snap && m.b > e.t - snap) {
            // Shifts are measured from the original place and replace each other, never add up.
            // With snap 10, a left edge at 6 and a target edge at 0 give dx -6.
            dx = snapEdge(m.l, {e.l, e.r}, snap, dx);
            dx = snapEdge(m.r, {e.l, e.r}, snap, dx);
        }
        if (m.l < e.r + snap && m.r > e.l - snap) {
            dy = snapEdge(m.t, {e.t, e.b}, snap, dy);
            dy = snapEdge(m.b, {e.t, e.b}, snap, dy);
        }
    }
    return moving.translated(dx, dy);
}

QRect TMagnetic::SnapSize(const QRect &rect, Qt::Edges dragged, const QList<QRect> &others, int snap)
{
    Edges r = edgesOf(rect);
    // Tests and distances use the unsnapped edges, so an earlier target's correction does not
    // affect later ones. A right edge at 795 near 800 gets shift 5; a later target without a match
    // passes that 5 on and the edge stays at 800.
    const Edges start = r;
    for (const QRect &o : others) {
        const Edges e = edgesOf(o);
        if (start.t < e.b + snap && start.b > e.t - snap) {
            if (dragged & Qt::LeftEdge)
                r.l = start.l + snapEdge(start.l, {e.l, e.r}, snap, r.l - start.l);
            if (dragged & Qt::RightEdge)
                r.r = start.r + snapEdge(start.r, {e.l, e.r}, snap, r.r - start.r);
        }
        if (start.l < e.r + snap && start.r > e.l - snap) {
            if (dragged & Qt::TopEdge)
                r.t = start.t + snapEdge(start.t, {e.t, e.b}, snap, r.t - start.t);
            if (dragged & Qt::BottomEdge)
                r.b = start.b + snapEdge(start.b, {e.t, e.b}, snap, r.b - start.b);
        }
    }
    return QRect(r.l, r.t, r.r - r.l, r.b - r.t);
}

bool TMagnetic::Touches(const QRect &a, const QRect &b)
{
    // The united rectangle is larger than both sizes added up only when there is a gap. Spans 0 to
    // 100 and 100 to 150 unite to 150 and pass; starting the second at 101 gives 151 against 150
    // and fails.
    const QRect u = a.united(b);
    if (u.width() > a.width() + b.width() || u.height() > a.height() + b.height())
        return false;
    const Edges x = edgesOf(a);
    const Edges y = edgesOf(b);
    // Overlapping rectangles with an aligned edge, such as equal tops, count as touching too.
    for (int p : {x.l, x.r})
        if (p == y.l || p == y.r)
            return true;
    for (int p : {x.t, x.b})
        if (p == y.t || p == y.b)
            return true;
    return false;
}

// The pointer leads into the list, so it is good only until an entry is added or removed.
TMagnetic::Entry *TMagnetic::Find(const QObject *window)
{
    for (Entry &e : m_windows)
        if (e.window == window)
            return &e;
    return nullptr;
}

bool TMagnetic::IsRegistered(QWidget *window) const
{
    return const_cast<TMagnetic *>(this)->Find(window) != nullptr;
}

bool TMagnetic::IsGlued(QWidget *window) const
{
    const Entry *e = const_cast<TMagnetic *>(this)->Find(window);
    return e && e->glued;
}

bool TMagnetic::Register(QWidget *window, QWidget *owner)
{
    if (!window || !window->isWindow() || Find(window))
        return false;
    Entry e;
    e.window = window;
    e.owner = owner == window ? nullptr : owner;
    e.last = window->frameGeometry();
    m_windows.append(e);
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this](QObject *gone) {
        for (Entry &e : m_windows)
            if (e.owner == gone)
                e.owner = nullptr;
        // QPointers to a dying object are already null when destroyed() is emitted, so its entry
        // is recognised by the null pointer and not by its address.
        m_windows.removeIf([](const Entry &e) { return e.window.isNull(); });
    });
    RecomputeGlue();
    return true;
}

void TMagnetic::Unregister(QWidget *window)
{
    for (Entry &e : m_windows)
        if (e.owner == window)
            e.owner = nullptr;
    m_windows.removeIf([window](const Entry &e) { return e.window == window || e.window.isNull(); });
    if (window)
        window->removeEventFilter(this);
    RecomputeGlue();
}

void TMagnetic::RecomputeGlue()
{
    // All places are refreshed before any are compared, so no test mixes old and new positions.
    for (Entry &e : m_windows) {
        if (e.window)
            e.last = e.window->frameGeometry();
        e.glued = false;
    }
    for (Entry &e : m_windows) {
        if (!e.window || !e.window->isVisible() || !e.owner)
            continue;
        // An owner that is not registered itself has no stored place, and its windows stay
        // unglued.
        const Entry *o = Find(e.owner);
        e.glued = o && o->window->isVisible() && Touches(e.last, o->last);
    }
    // Windows of the same owner that touch a glued one travel with it as well.
    for (bool changed = true; changed;) {
        // Repeats until a pass adds nothing: if A touches the owner and B touches only A, B is
        // glued through A. Flags only go from false to true here, so the loop ends.
        changed = false;
        for (Entry &e : m_windows) {
            if (e.glued || !e.window || !e.window->isVisible() || !e.owner)
                continue;
            for (const Entry &g : m_windows)
                if (g.glued && g.owner == e.owner && Touches(e.last, g.last)) {
                    e.glued = true;
                    changed = true;
                    break;
                }
        }
    }
}

bool TMagnetic::GluedTo(const Entry &candidate, const QWidget *moving) const
{
    return candidate.glued && candidate.owner == moving;
}

QList<QRect> TMagnetic::TargetsFor(const Entry &moving, QRect workArea) const
{
    // The work area comes first, so where several edges match, another window's edge wins over the
    // screen's. Windows glued to the moving one are left out because they travel with it and would
    // hold it back.
    QList<QRect> targets{workArea};
    for (const Entry &e : m_windows)
        if (e.window && e.window != moving.window && e.window->isVisible() && !GluedTo(e, moving.window))
            targets.append(e.last);
    return targets;
}

void TMagnetic::MoveUnsnapped(QWidget *window, QPoint topLeft)
{
    if (!window)
        return;
    // The flag keeps the resulting move event from snapping the window.
    m_adjusting = true;
    window->move(topLeft);
    m_adjusting = false;
    if (Entry *e = Find(window))
        e->last = window->frameGeometry();
    RecomputeGlue();
}

void TMagnetic::Place(QWidget *window, const QRect &rect)
{
    m_adjusting = true;
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    // Our rectangles are frame rectangles; the widget is placed by its client area.
    window->setGeometry(rect.adjusted(inner.left() - frame.left(), inner.top() - frame.top(),
                                      inner.right() - frame.right(), inner.bottom() - frame.bottom()));
    m_adjusting = false;
}

void TMagnetic::WindowMoved(Entry &entry)
{
    QWidget *w = entry.window;
    const QRect now = w->frameGeometry();
    QRect target = now;
    if (PlacementAllowed()) {
        const QRect work = w->screen() ? w->screen()->availableGeometry() : QRect();
        target = SnapMove(now, TargetsFor(entry, work), SnapDistance);
        if (target != now)
            Place(w, target);
        // Measured from the place stored before this move, so entry.last must be overwritten only
        // after the loop. From x 20, a report of 6 snapped to 0 gives a travel of -20.
        const QPoint travel = target.topLeft() - entry.last.topLeft();
        if (!travel.isNull())
            for (Entry &e : m_windows)
                if (e.window && GluedTo(e, w)) {
                    // The glued window's own move event is ignored below, so its stored place is
                    // shifted here.
                    e.last.translate(travel);
                    m_adjusting = true;
                    e.window->move(e.window->pos() + travel);
                    m_adjusting = false;
                }
    }
    entry.last = target;
    // The owner drags its glued windows along, so the glue only changes when an owned
    // window moves by itself.
    if (entry.owner)
        RecomputeGlue();
}

void TMagnetic::WindowResized(Entry &entry)
{
    QWidget *w = entry.window;
    const QRect now = w->frameGeometry();
    // The event does not say which edges were dragged; those that differ from the stored place are
    // taken as dragged.
    Qt::Edges dragged;
    if (now.left() != entry.last.left())
        dragged |= Qt::LeftEdge;
    if (now.top() != entry.last.top())
        dragged |= Qt::TopEdge;
    if (now.right() != entry.last.right())
        dragged |= Qt::RightEdge;
    if (now.bottom() != entry.last.bottom())
        dragged |= Qt::BottomEdge;
    QRect target = now;
    if (PlacementAllowed() && dragged) {
        const QRect work = w->screen() ? w->screen()->availableGeometry() : QRect();
        target = SnapSize(now, dragged, TargetsFor(entry, work), SnapDistance);
        // A snap that would go below the minimum size is dropped, and the reported place is kept.
        if (target != now && target.width() >= w->minimumWidth() && target.height() >= w->minimumHeight())
            Place(w, target);
        else
            target = now;
    }
    entry.last = target;
}

bool TMagnetic::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
        if (!m_adjusting)
            if (Entry *e = Find(watched))
                WindowMoved(*e);
        break;
    case QEvent::Resize:
        if (!m_adjusting)
            if (Entry *e = Find(watched))
                WindowResized(*e);
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // Hidden windows are never glued, so a change of visibility can make or break glue.
        RecomputeGlue();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
