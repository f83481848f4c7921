#include "ufrmLogin.h"

bool ShowLogin(QWidget *)
{
    return false;
}

QWidget *LoginDialog()
{
    return nullptr;
}
