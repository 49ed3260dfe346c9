// One upload run to its end, for the uploader tests (it checks as it goes,
// so it is kept apart from the fixtures the benches share).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/upload/UploadFixtures.h"
#include "upload/UploadJob.h"

namespace fv::test {

// Runs one upload with an FtpUploader on workers to its end (FTP, FTPS or
// SFTP by the record's protocol): recorder is cleared and gets the events
// (its onEvent stays as the test set it), each of which must carry the
// job's identity. Returns that identity.
std::uintptr_t runOneUpload(UploadWorkers& workers, EventRecorder& recorder, const std::string& path,
                            const ServerEntry& entry, std::int64_t resume = -1, std::int64_t expected = -1);

// An onEvent for a run's recorder that answers every trust question with
// answer and keeps its text and the fingerprint it would pin; both lists are
// emptied first.
std::function<void(const UploadEvent&)> answerQuestions(bool answer, std::vector<std::u16string>& texts,
                                                        std::vector<std::u16string>& fingerprints);

}  // namespace fv::test
