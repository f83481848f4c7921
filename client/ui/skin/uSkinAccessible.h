#pragma once
// What assistive technology (a screen reader, through AT-SPI) learns of the skinned
// controls: they are pictures to Qt, so without this they are anonymous "fillers". A
// control's role comes from its kind (picture buttons are buttons, toggles are toggle
// buttons, tab pictures are tabs, three-slice bars report their filled part as a value) or
// from SetAccessibleRole; its name is its accessibleName. Buttons can be pressed from the
// assistive side as by a click.
#include <QAccessible>
#include <QString>

#include <functional>

class QWidget;

// Once, after the application object exists.
void InstallSkinAccessibility();

// The role a skinned control reports, where its kind does not say it.
void SetAccessibleRole(QWidget *control, QAccessible::Role role);

// Names the control and tells assistive technology when the name changes (a play button
// that now pauses).
void SetAccessibleText(QWidget *control, const QString &name);

// The value (0..100) a control reports, for a bar whose value is not its filled part (the
// volume). The source lives as long as the control.
void SetAccessibleValue(QWidget *control, std::function<int()> value);
