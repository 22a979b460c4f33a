// The campaign window's recipient list, send command and preview.
#include "sendmailform.h"

bool TSendMailForm::HasRecipientSelection() const
{
    return false;
}

bool TSendMailForm::HasSendCommand() const
{
    return false;
}

bool TSendMailForm::HasPreview() const
{
    return false;
}

void TSendMailForm::CheckBox_general_EmailClick()
{
}

void TSendMailForm::SpeedButton_SendClick()
{
}

void TSendMailForm::SpeedButton_PreviewClick()
{
}

bool TSendMailForm::CurrentRecipientValues(std::array<QString, 11> &) const
{
    return false;
}
