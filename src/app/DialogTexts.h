#pragma once
// The texts of the window now live with the other language helpers in base/,
// where the dialogs can use them too.
#include "app/base/DialogTexts.h"
