// The step texts a row keeps in view for a while, and for how long: the
// reader's time the workers once spent waiting (the worker now goes on at
// once, and only the row waits).
#pragma once

#include <cstdint>
#include <string_view>

#include "system/Catalogue.h"

namespace fv {

struct HeldStep {
  const char16_t* text;
  std::uint32_t ms;
};

inline constexpr HeldStep kHeldSteps[] = {
    {N_(u"Проверка соединения..."), 500},
    {N_(u"Завершение..."), 1000},
    {N_(u"Файл изменился! Новая загрузка..."), 4000},
};

// How long text (as the workers send it: in the user's language) stays in
// view (0: not a held step).
inline std::uint32_t heldStepMs(std::u16string_view text) {
  for (const HeldStep& step : kHeldSteps)
    if (text == tr(step.text)) return step.ms;
  return 0;
}

}  // namespace fv
