/*
 * Builds the status line of a counted upload from the byte count and the percentage its rule
 * gives.
 */
#include "upload/UploadProgress.h"

#include "system/Catalogue.h"
#include "text/Text.h"

namespace fv {

std::u16string UploadProgress::statusText(std::int64_t bytes) const {
  std::u16string text(tr(u"Выгружено "));
  text += decimalText(bytes);
  text += tr(u" байт / ");
  text += decimalText(percentOf(bytes));
  text += u'%';
  return text;
}

}  // namespace fv
