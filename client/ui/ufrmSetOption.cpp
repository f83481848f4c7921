#include "ufrmSetOption.h"

bool ShowOptions(QWidget *)
{
    return false;
}
