// A custom uploader's response functions over a hostile reply: the first
// line is the URL template, the rest the reply's body ({json}, {xml},
// {regex}, {header}, {response} read it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "upload/HttpUploader.h"
#include "upload/UploaderTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = all.find('\n');
  const std::string_view templ = nl == std::string_view::npos ? all : all.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);

  fv::HttpReply reply;
  reply.status = body.size() % 7 == 0 ? 404 : 200;
  reply.statusLine = "HTTP/1.1 200 OK";
  reply.body = std::string(body);
  reply.finalUrl = "https://h/final";
  reply.headers = {{"Location", std::string(body.substr(0, 40))}, {"X-Id", "1"}};

  fv::CustomUploader u;
  u.url = std::string(templ);
  u.thumbnailUrl = "{json:" + std::string(templ) + "}";
  u.deletionUrl = "{regex:" + std::string(templ) + "|1}";
  u.errorMessage = "{xml:" + std::string(templ) + "}";
  const fv::UploaderResult r = fv::uploaderResult(u, reply, "file.png");
  if (r.code != fv::kUploadFinished && r.code != fv::kUploadFailed) __builtin_trap();
  // Only web links come out as links.
  for (const std::u16string* link : {&r.thumbnail, &r.deletion})
    if (!link->empty() && r.code != fv::kUploadFinished) __builtin_trap();
  if (r.code == fv::kUploadFinished && r.text.empty()) __builtin_trap();

  fv::TemplateContext c;
  c.hasResponse = true;
  c.body = reply.body;
  c.headers = &reply.headers;
  (void)fv::evaluateTemplate(templ, c);
  return 0;
}
