// The stage letters of the progress file and the progress points each step of the driver writes
// there.
#pragma once

namespace updater {

// Stage letters of the progress file.
inline constexpr char kStageSetUp = 'A';
inline constexpr char kStageBootMedia = 'P';
inline constexpr char kStagePostUpdate = 'C';
inline constexpr char kStageCompleted = 'R';
inline constexpr char kStageCompletedSilent = 'S';

// Progress values written with the stage letters, in the order an update reaches them.
inline constexpr int kProgressBadCommandLine = -21;  // 'A': the command line is rejected
inline constexpr int kProgressSetUpDone = 10;        // 'A': the boot partitions exist
inline constexpr int kProgressBootMediaStart = 0;    // 'P'
inline constexpr int kProgressBootOpened = 10;       // 'P': the boot partition is open
inline constexpr int kProgressBootScriptRun = 30;    // 'P': the bootloader script ran
inline constexpr int kProgressBootBackedUp = 40;     // 'P': the boot images are backed up
inline constexpr int kProgressBootInstalled = 60;    // 'P': an install attempt succeeded
inline constexpr int kProgressBootVerified = 70;     // 'P': the boot images verified
inline constexpr int kProgressFactoryStart = 80;     // 'P': factory partition and BIOS begin
inline constexpr int kProgressBiosStaged = 90;       // 'P': a BIOS image was staged
inline constexpr int kProgressBootMediaDone = 100;   // 'P'
inline constexpr int kProgressPostUpdateStart = 0;   // 'C'
inline constexpr int kProgressArchivePlaced = 70;    // 'C': decompression runs from 0 up to here
inline constexpr int kProgressPostUpdateDone = 100;  // 'C'
inline constexpr int kProgressCompleted = 0;         // the final stage letter, 'R' or 'S'

}  // namespace updater
