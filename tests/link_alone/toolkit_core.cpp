/*
 * Exits with 0 if the dialog text built for the message "a" is not empty, without opening a dialog
 * here.
 */
#include "toolkit/error_text.h"

int main() { return tk::ErrorDialogText("a").empty() ? 1 : 0; }
