// Keeping the program's memory out of core dumps.
//
// Passwords live in many places at once: the records read from servers.xml
// and config.xml, the jobs, the command lines sent, OpenSSL's and libssh's
// buffers, the XML reader's buffer. Marking each of those allocations with
// MADV_DONTDUMP would miss the copies we do not make ourselves, so the whole
// process is marked instead (PR_SET_DUMPABLE 0): the kernel then writes no
// core file for it (unless the administrator asked for cores of such
// processes, readable by root only: fs.suid_dumpable 2), and processes of
// the same user cannot attach to it or read its memory through /proc.
// Programs started from it (xdg-open, the camera command) start dumpable
// again: the mark does not survive exec.
#pragma once

namespace fv {

// Marks the process; false when the kernel refused.
bool keepOutOfCoreDumps();

// While one lives, a marked process is unmarked, and marked again after.
// For a peer that must look at the process through /proc: the desktop
// portal tells a sandboxed caller from one of the host by opening
// /proc/<pid>/root while it takes the call, which the mark does not let a
// process of the same user do, so the portal refuses every call ("Unable to
// open /proc/<pid>/root"). Keep one only around such a call: for that
// moment a crash may write a core file and the user's other processes may
// read our memory. A process that was not marked stays as it was.
class ShownToPeers {
 public:
  ShownToPeers();
  ~ShownToPeers();
  ShownToPeers(const ShownToPeers&) = delete;
  ShownToPeers& operator=(const ShownToPeers&) = delete;

 private:
  bool wasMarked_ = false;
};

}  // namespace fv
