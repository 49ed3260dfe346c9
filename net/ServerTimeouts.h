// How long a client waits for a server, whatever it speaks (FTP, FTPS, SFTP,
// HTTP): the settings' time-outs, in milliseconds.
#pragma once

namespace fv {

struct ServerTimeouts {
  int connectMs = 15000;     // TCP connect of the control and data connections
  int replyMs = 30000;       // every reply of the server
  int dataStallMs = 30000;   // the data connection takes no byte for this long
  int finalReplyMs = 60000;  // the reply after the data connection closed
};

}  // namespace fv
