// The application object: runs the main dialog once and ends.
#pragma once

#include "app/framework/DialogFramework.h"

namespace zel {

class CZelUpdateApp : public CWinApp {
public:
    CZelUpdateApp() = default;

    bool InitInstance() override;
};

extern CZelUpdateApp theApp;

}  // namespace zel
