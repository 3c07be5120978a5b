// The outside programs that the library and the updater run, each named once by its absolute
// path. Programs are started by these paths only (no PATH search); a shell line begins with one
// of them: std::string(vela::program::kUmount) + " -R " + vela::ShellQuote(path).
#pragma once

namespace vela::program {

inline constexpr char kMount[] = "/bin/mount";
inline constexpr char kUmount[] = "/bin/umount";
inline constexpr char kMkdir[] = "/bin/mkdir";
inline constexpr char kCp[] = "/bin/cp";
inline constexpr char kRm[] = "/bin/rm";
inline constexpr char kMv[] = "/bin/mv";
inline constexpr char kSync[] = "/bin/sync";
inline constexpr char kSh[] = "/bin/sh";
inline constexpr char kGrep[] = "/bin/grep";
inline constexpr char kSed[] = "/bin/sed";
inline constexpr char kXz[] = "/usr/bin/xz";
inline constexpr char kCksum[] = "/usr/bin/cksum";
inline constexpr char kSfdisk[] = "/sbin/sfdisk";
inline constexpr char kRsync[] = "/usr/bin/rsync";
// The cluster node tool (messages to the cluster's other node).
inline constexpr char kCrmNode[] = "/bin/crm_node";
// The package tool.
inline constexpr char kVelapkg[] = "/usr/vela/bin/velapkg";
// The system script that turns NCQ off, run in network-install mode.
inline constexpr char kDisableNcq[] = "/usr/vela/etc/rc.d/J30DisableNCQ.sh";

}  // namespace vela::program
