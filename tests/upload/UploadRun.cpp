/*
 * Drives one upload to its end event and checks the event stream on the way, and builds a handler
 * that answers trust questions. The uploader reports into the recorder; a run waits for the end
 * event, then for the workers to go idle, and only then checks the recorded identities.
 */
#include "tests/upload/UploadRun.h"

#include <gtest/gtest.h>

#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadWorkers.h"

namespace fv::test {

std::uintptr_t runOneUpload(UploadWorkers& workers, EventRecorder& recorder, const std::string& path,
                            const ServerEntry& entry, std::int64_t resume, std::int64_t expected) {
  recorder.clear();
  FtpUploader uploader(workers);
  uploader.setEventSink(recorder.sink());
  const std::uintptr_t id = uploader.start(fromUtf8(path), entry, resume, expected, true);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(recorder.waitEnd(60000)) << "no final event";
  EXPECT_TRUE(workers.waitIdle(10000));
  for (const UploadEvent& e : recorder.events()) EXPECT_EQ(e.identity, id);
  return id;
}

std::function<void(const UploadEvent&)> answerQuestions(bool answer, std::vector<std::u16string>& texts,
                                                        std::vector<std::u16string>& fingerprints) {
  texts.clear();
  fingerprints.clear();
  // Both lists are captured by reference and must outlive the returned function.
  return [answer, &texts, &fingerprints](const UploadEvent& e) {
    if (e.code != kUploadQuestion) return;
    texts.push_back(e.text);
    // A question event without a question object adds an empty fingerprint, so the two lists keep
    // matching indexes.
    fingerprints.push_back(e.question ? e.question->fingerprint : u"");
    if (e.question) e.question->answer(answer);
  };
}

}  // namespace fv::test
