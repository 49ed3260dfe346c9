// The desktop notification of an upload's end: the file name as summary,
// the link (or the failure) as body, Ferrovox's icon, and where the server
// supports them the actions "Копировать ссылку" and "Открыть ссылку".
//
// Each notification is shown and served by a small process of its own (this
// program started again with kNotificationHelperOption), so that its actions
// still work after the window or the command that sent it has ended. It
// lives until the notification is closed, at most kNotificationLifetimeMs.
#pragma once

#include <string>
#include <vector>

namespace fv {

inline constexpr char kNotificationHelperOption[] = "--upload-notification";
inline constexpr int kNotificationLifetimeMs = 60 * 60 * 1000;

// Shows the notification of fileName's upload: finished with link when
// failure is empty, otherwise failed with that text. Returns at once;
// without a session bus nothing happens.
void notifyUploadEnded(const std::u16string& fileName, const std::u16string& link, const std::u16string& failure);

// The helper process: arguments after kNotificationHelperOption are the
// summary, the body and the link ("" for a failure). Its exit status is 0
// (the notification is its child's to serve).
int runNotificationHelper(const std::vector<std::string>& arguments);

}  // namespace fv
