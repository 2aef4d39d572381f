// Decoding of the carried images at start-up.
#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"

namespace zel {

bool CZelUpdateDlg::DecodeContentImages() {
    DecodeImageTexts(UpdateContents);
    return true;
}

}  // namespace zel
