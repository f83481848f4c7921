/*
 * Describes the skinned picture controls to Qt's accessibility layer. InstallSkinAccessibility
 * registers a factory, and Qt calls it to get a TSkinAccessible for a control. That object keeps
 * no copy of role, name or value; it works them out from the live control at each question. What
 * the program sets by hand is stored on the control itself: the role as a dynamic property, the
 * value as a small child object. Changes of name are announced from SetAccessibleText and, for
 * controls named by their tool tip, from an application-wide event filter.
 */
#include "client/ui/skin/uSkinAccessible.h"

#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uPngButton.h"
#include "client/ui/skin/uSkinImage.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>

namespace {

const char *const RoleProperty = "quavixAccessibleRole";
const char *const ValueSourceName = "quavixAccessibleValue";

// Has no Q_OBJECT, so a search by type sees it as a plain QObject. The object name set in the
// constructor is what lets valueSource find it.
class TValueSource : public QObject {
public:
    TValueSource(QObject *parent, std::function<int()> value) : QObject(parent), Value(std::move(value))
    {
        setObjectName(QLatin1String(ValueSourceName));
    }
    std::function<int()> Value;
};

const TValueSource *valueSource(const QWidget *w)
{
    // Direct children only, so a source that belongs to a control nested inside this one is not
    // taken for its own.
    return w->findChild<TValueSource *>(QLatin1String(ValueSourceName), Qt::FindDirectChildrenOnly);
}

class TSkinAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TSkinAccessible(TSkinImage *control) : QAccessibleWidget(control, roleOf(control)) {}

    // Static because the constructor needs the role for the base class, before this object exists.
    // The first match wins: a role set by hand beats the control's kind, and the kind beats the
    // guess from its looks.
    static QAccessible::Role roleOf(const TSkinImage *control)
    {
        const QVariant set = control->property(RoleProperty);
        if (set.isValid())
            return QAccessible::Role(set.toInt());
        if (qobject_cast<const TPngButton *>(control) || qobject_cast<const TBoolImage *>(control))
            return QAccessible::Button;
        if (qobject_cast<const TEffectImage *>(control))
            return QAccessible::PageTab;
        if (qobject_cast<const TExImage *>(control))
            return QAccessible::ProgressBar;
        // A picture with a button's looks (pressed, hovered), or that shows the pointing
        // hand, is there to be clicked.
        if (control->findChild<TMyButton *>(QString(), Qt::FindDirectChildrenOnly))
            return QAccessible::Button;
        // Without WA_SetCursor, cursor() gives the cursor inherited from the parent, and a plain
        // picture inside a clickable panel would pass for a button.
        if (control->testAttribute(Qt::WA_SetCursor) && control->cursor().shape() == Qt::PointingHandCursor)
            return QAccessible::Button;
        return QAccessible::Graphic;
    }

    TSkinImage *control() const { return static_cast<TSkinImage *>(widget()); }

    // Asked each time: a control's role may be set after its interface was made.
    QAccessible::Role role() const override { return roleOf(control()); }

    // Goes by the reported role, so SetAccessibleRole can also make a control pressable or stop it
    // being so. CheckBox can come only from there, as roleOf does not choose it itself.
    bool pressable() const
    {
        const QAccessible::Role r = role();
        return r == QAccessible::Button || r == QAccessible::PageTab || r == QAccessible::CheckBox;
    }

    // Its own name, else its tool tip (which says what a picture button does).
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? widget()->toolTip() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto *toggle = qobject_cast<const TBoolImage *>(control())) {
            s.checkable = true;
            s.checked = toggle->PictureValue();
        }
        if (const auto *button = qobject_cast<const TPngButton *>(control()))
            s.pressed = button->IsDown();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast must come before the conversion to void*: the value interface is the second
        // base and lies at another address than the object, and Qt casts the pointer straight back
        // to that interface.
        if (t == QAccessible::ValueInterface &&
            (qobject_cast<TExImage *>(control()) || valueSource(control())))
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (pressable())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        // The role is asked again here, since it may have changed after the action names were
        // read.
        if (name == pressAction() && pressable()) {
            // After the answer to the assistive side: a click may open a modal dialog,
            // whose loop would hold the answer until the dialog closes.
            const QPointer<TSkinImage> target = control();
            QMetaObject::invokeMethod(
                target,
                [target] {
                    if (target)
                        target->PerformClick();
                },
                Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    // The filled part of a bar, in percent of its width.
    QVariant currentValue() const override
    {
        // A source set by hand wins over the filled part, even on a bar. The result is clamped, so
        // a source that gives 130 is reported as 100.
        if (const TValueSource *source = valueSource(control()))
            return qBound(0, source->Value(), 100);
        const auto *bar = qobject_cast<const TExImage *>(control());
        if (!bar || bar->width() <= 0)
            return 0;
        // A filled part of 50 in a bar 200 wide gives 25. The width was checked above, so this
        // does not divide by zero.
        return qBound(0, qRound(100.0 * bar->ProgressWidth() / bar->width()), 100);
    }
    // The value is read-only from the assistive side; a request to change it does nothing.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// A tool tip that changes (play becomes pause) changes the name of a control without one
// of its own.
class TToolTipWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ToolTipChange && QAccessible::isActive()) {
            auto *control = qobject_cast<TSkinImage *>(watched);
            // A control with a name of its own does not report its tool tip as its name, so there
            // is no change to announce.
            if (control && control->accessibleName().isEmpty()) {
                QAccessibleEvent changed(control, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&changed);
            }
        }
        // The filter only watches. Returning true would swallow the event, and it sits on the
        // application object, which sees the events of all widgets.
        return false;
    }
};

QAccessibleInterface *skinFactory(const QString &, QObject *object)
{
    // The cast also matches subclasses, so one factory serves the whole family. Null leaves the
    // object to Qt's other factories.
    if (auto *control = qobject_cast<TSkinImage *>(object))
        return new TSkinAccessible(control);
    return nullptr;
}

} // namespace

void InstallSkinAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    // The flag is set whether or not an application object exists. A call made before that would
    // register the factory but leave the tool tip filter out, and later calls return early.
    installed = true;
    QAccessible::installFactory(skinFactory);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(new TToolTipWatch(app));
}

void SetAccessibleRole(QWidget *control, QAccessible::Role role)
{
    if (control)
        control->setProperty(RoleProperty, int(role));
}

void SetAccessibleText(QWidget *control, const QString &name)
{
    // An unchanged name stops here, so callers may set it again and again without a stream of
    // announcements.
    if (!control || control->accessibleName() == name)
        return;
    control->setAccessibleName(name);
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(control, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void SetAccessibleValue(QWidget *control, std::function<int()> value)
{
    if (!control)
        return;
    // The old source goes first: both carry the same object name, and valueSource could otherwise
    // go on finding the old one.
    delete const_cast<TValueSource *>(valueSource(control));
    new TValueSource(control, std::move(value));
}
