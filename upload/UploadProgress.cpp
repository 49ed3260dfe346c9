#include "upload/UploadProgress.h"

#include "text/Text.h"

namespace fv {

std::u16string UploadProgress::statusText(std::int64_t bytes) const {
  std::u16string text(u"Выгружено ");
  text += decimalText(bytes);
  text += u" байт / ";
  text += decimalText(percentOf(bytes));
  text += u'%';
  return text;
}

}  // namespace fv
