/*
 * Turns PNG resources into premultiplied bitmaps and blends them onto a canvas.
 * PictureTable::build maps each slot to a resource id for the chosen density and loads it through
 * loadPng. The controls then fetch slots with image and pass them to drawImage, where a slot
 * without a bitmap draws nothing.
 */
#include "controls/Pictures.h"

#include "system/Catalogue.h"
#include "system/Message.h"
#include "gfx/PngImage.h"
#include "resources/Resources.h"

namespace fv {

namespace {

// Resource ids per slot: low density, high density.
constexpr int kIds[kPictureSlots][2] = {
    {1304, 1305}, {0, 0}, {1310, 1311}, {1312, 1313}, {0, 0}, {1331, 1330},
    {0, 0},       {1326, 1322}, {1327, 1323}, {0, 0}, {1328, 1329},
};

}  // namespace

int pictureResourceId(int slot, bool highDensity) {
  if (slot < 0 || slot >= kPictureSlots) return 0;
  return kIds[slot][highDensity ? 1 : 0];
}

bool loadPng(ImageObject& object, int id, bool premultiply) {
  // Cleared first so that each early return reports failure. The remaining fields change after a
  // successful decode, so a failed reload keeps the earlier bitmap, and drawImage still draws it
  // because it tests hasBitmap, not loaded.
  object.loaded = false;
  const ResourceBytes bytes = findPngResource(id);
  if (!bytes.data) return false;
  Bitmap decoded;
  if (!decodePng(bytes.data, bytes.size, decoded)) return false;
  if (premultiply) premultiplyAlpha(decoded);
  // The size is read before the bitmap is moved out of decoded.
  object.width = decoded.width;
  object.height = decoded.height;
  object.rect = Rect{0, 0, decoded.width, decoded.height};
  object.bitmap = std::move(decoded);
  object.hasBitmap = true;
  object.loaded = true;
  return true;
}

void showBlendFailure() { showMessage(tr(u"Параметр задан неверно.")); }

void drawImage(const ImageObject& object, Canvas& canvas, const Rect& dst, const Rect* src,
               int alpha) {
  if (!object.hasBitmap || object.bitmap.isEmpty()) return;
  const Rect from = src ? *src : Rect{0, 0, object.width, object.height};
  if (!canvas.alphaBlend(dst, object.bitmap, from, alpha, true)) showBlendFailure();
}

const ImageObject& PictureTable::image(int slot) const {
  if (slot < 0 || slot >= kPictureSlots) return none_;
  return slots_[static_cast<std::size_t>(slot)];
}

void PictureTable::build(bool highDensity) {
  high_ = highDensity;
  // Every slot is emptied first, so a picture that fails to load leaves its slot blank instead of
  // showing the other density.
  for (ImageObject& o : slots_) o = ImageObject{};
  for (int slot = 0; slot < kPictureSlots; ++slot) {
    const int id = pictureResourceId(slot, high_);
    if (id != 0) loadPng(slots_[static_cast<std::size_t>(slot)], id, true);
  }
}

}  // namespace fv
