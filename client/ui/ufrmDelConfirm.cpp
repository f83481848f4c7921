#include "ufrmDelConfirm.h"

int ConfirmDelete(QWidget *, int)
{
    return 0;
}
