// Copying a stored object's properties to and from the controls of a form,
// as a table declares: each stored property names the control that shows
// it, or the form's own property that converts it for its control, or the
// reason it is shown nowhere. A control's object name is also its key in the
// language files, so the table is where a renamed control is noticed
// (CheckBindings), not a setting that silently stops being edited.
#pragma once

#include <QMetaType>
#include <QStringList>
#include <span>

#include "platform/persistent.h"

class QObject;

// Object properties of a form are exchanged as pointers of this type.
Q_DECLARE_METATYPE(kf::TPersistent*)

namespace kf {

struct TSettingBinding {
    // The stored name; a property of a nested object as "object.property".
    const char* property;
    // The control's object name (the value goes by its value, current index
    // or row, checked state, text, date and time, or group title, by the
    // property's kind); null when unbound.
    const char* control;
    // The form's own property the value goes through instead; null when the
    // control takes it as it stands.
    const char* formProperty;
    // Why the property is bound to nothing.
    const char* unboundWhy;
};

constexpr TSettingBinding Bound(const char* property, const char* control)
{
    return {property, control, nullptr, nullptr};
}
constexpr TSettingBinding BoundThroughForm(const char* property, const char* formProperty,
                                           const char* control)
{
    return {property, control, formProperty, nullptr};
}
constexpr TSettingBinding Unbound(const char* property, const char* why)
{
    return {property, nullptr, nullptr, why};
}

using TBindingTable = std::span<const TSettingBinding>;

void WriteStoredToControls(TPersistent& object, QObject* root, TBindingTable bindings);
// A control's value that the property cannot take (out of range) keeps the
// property's value; a text that is no number reads as 0.
void ReadStoredFromControls(TPersistent& object, QObject* root, TBindingTable bindings);

// What is wrong with the table for this object and form, one line each: a
// stored property the table does not declare, a declared name that is no
// stored property or is declared twice, a control that takes two settings as
// they stand, a control or form property that is not there. Empty when the
// table is whole.
QStringList CheckBindings(TPersistent& object, const QObject* root, TBindingTable bindings);

}  // namespace kf
