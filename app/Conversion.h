#pragma once

#include "app/Boolean.h"

class QVariant;

// The Boolean that a variant converts to: a Boolean as it is; a number, true when it is not
// zero; a text "True" or "False" (any case, blanks around) or a number written out; an empty
// variant false. Anything else raises the type-mismatch error.
Boolean toBoolean(const QVariant &value);
