// The main dialog: the home of the run's state. The firmware query, the two transfer engines
// and the region comparison are operations of this class, kept in files of their own
// (engines/, content/).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/framework/DialogFramework.h"
#include "content/ContentLayout.h"
#include "platform/HidDevices.h"

namespace zel {

inline constexpr const char* SOFTWARE_VERSION_TEXT = "V1.12 Nov 12, 2019";
inline constexpr const char* WARNING_CAPTION = "QUORVA Field Programmer";
inline constexpr const char* REGISTRY_KEY = "Halvard Field Programmer";
// What a logoff or shutdown is told it waits for while an update runs.
inline constexpr const char* UPDATE_SESSION_HOLD_REASON = "Updating the programmer";

// Timers of the main window, each used one-shot.
inline constexpr std::uintptr_t TIMER_START_READBACK = 150;
inline constexpr std::uintptr_t TIMER_READBACK = 151;
inline constexpr std::uintptr_t TIMER_UPDATE = 152;
inline constexpr std::uint32_t START_READBACK_DELAY_MS = 5;
inline constexpr std::uint32_t STEP_INTERVAL_MS = 5;
inline constexpr std::uint32_t UPDATE_SETTLE_MS = 100;  // after the write command

inline constexpr std::uint32_t PROGRESS_BLOCK_INTERVAL = 16;

enum : std::int32_t { READ_IDLE = 0, READ_REQUEST = 1, READ_RECEIVING = 2, READ_DONE = 3 };
enum : std::int32_t {
    UPDATE_IDLE = 0,
    UPDATE_START = 1,
    UPDATE_SENDING = 2,
    UPDATE_VERIFYING = 3,
    UPDATE_FINISHED = 4,
};
enum : std::int32_t {
    REGION_UNKNOWN = 0,
    REGION_BLANK = 1,
    REGION_OLDER = 2,
    REGION_NEWER = 3,
    REGION_SAME = 4,
};

class CZelUpdateDlg : public CDialog {
public:
    explicit CZelUpdateDlg(CDialog* pParent = nullptr);

    enum { IDD = IDD_ZELUPDATE_DIALOG };

    // Members, in declaration order.
    IconHandle m_hIcon;
    std::string m_strCurrentCharger;
    std::string m_strCurrentDisplay;
    std::string m_strCurrentProgrammer;
    std::string m_strLatestCharger;
    std::string m_strLatestDisplay;
    std::string m_strLatestProgrammer;
    std::string m_strStatus;
    std::int32_t m_commandCode = 0;
    std::uint32_t m_blockCount = 0;
    std::int32_t m_commandAux = 0;
    bool m_imagesReady = false;
    std::uint32_t m_blockIndex = 0;
    std::int32_t m_readState = READ_IDLE;
    std::int32_t m_updateState = UPDATE_IDLE;
    std::string m_strProgressPrefix;
    std::array<Version, CONTENT_REGION_COUNT> m_imageVersion{};
    std::array<Version, CONTENT_REGION_COUNT> m_deviceVersion{};
    std::array<std::int32_t, CONTENT_REGION_COUNT> m_regionState{REGION_UNKNOWN, REGION_UNKNOWN, REGION_UNKNOWN};
    std::string m_strSoftwareVersion;
    std::string m_strFirmwareVersion;
    // How many blocks of the running or last read-back arrived as whole reports of that very
    // read-back. Only 1536 of 1536 lets the contents be called equal to the images
    // (VerifyContents).
    std::uint32_t m_wholeBlockCount = 0;
    // The programmer the last read-back read, as its discovery found it: the update's start takes
    // this device or none, so that the update goes to the programmer whose contents the window
    // shows.
    std::optional<platform::HidInterfaceInfo> m_readProgrammer;
    // The programmer the running or last update wrote, as its start found it: the
    // verification's discovery takes this device or none.
    std::optional<platform::HidInterfaceInfo> m_writtenProgrammer;

    // Firmware version query (engines/FirmwareQuery.cpp).
    std::string QueryFirmwareVersion();
    // Content images (content/ContentImages.cpp).
    bool DecodeContentImages();
    // Region comparison and status (content/RegionStatus.cpp).
    void CompareRegions();
    bool VerifyContents();
    void ShowContentStatus();
    // Transfer engines (engines/ReadbackEngine.cpp, engines/UpdateEngine.cpp).
    void StepReadback();
    void StepUpdate();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    bool OnCmdMsg(int id) override;

    void OnSysCommand(std::uint32_t nID, std::int32_t lParam) override;
    void OnPaint() override;
    IconHandle OnQueryDragIcon() override;
    void OnTimer(std::uintptr_t nIDEvent) override;
    void OnClose() override;
    void OnOK() override;
    void OnCancel() override;

    void OnBnClickedUpdate();
    void OnBnClickedExit();

private:
    bool UpdateRunning() const;
    void Warn(const char* text);
    void ShowProgress();
    const char* ReadbackWarning() const;
    void ReadbackErrorPath(const char* warning);
    void UpdateErrorPath();
};

}  // namespace zel
