// Frame times of the real ListView during a flick: the uploads list with
// 1,000 history rows and the file list with 10,000 rows and icons, at
// 480 x 800 (96 dpi) and 960 x 1600 (192 dpi). Every frame moves the offset
// by a flick's worth of pixels and paints the list onto a screen-sized
// canvas, as the flick timer does. Prints the median and worst frame, each
// also as a multiple of one memcpy of the frame measured in the same run
// (the worst leaves out the first ten frames, which fill the glyph cache;
// the first frame is printed on its own).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controls/ControlHost.h"
#include "controls/ListView.h"
#include "controls/DrawingResources.h"
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"

using namespace fv;
using Clock = std::chrono::steady_clock;

namespace {

struct NullHost : ControlHost {
  int width = 0, height = 0;
  void setTimer(int, std::uint32_t) override {}
  void killTimer(int) override {}
  void invalidate(const Rect*, bool) override {}
  void updateWindow() override {}
  int clientWidth() const override { return width; }
  int clientHeight() const override { return height; }
  const DrawingResources& drawing() const override { return resources; }
  DrawingResources resources;
};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median time of copying one frame of w x h pixels.
double memcpyFrame(int w, int h) {
  std::vector<std::uint32_t> a(static_cast<size_t>(w) * h, 0x11223344u), b(a.size());
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    std::memcpy(b.data(), a.data(), a.size() * sizeof(std::uint32_t));
    auto t1 = Clock::now();
    a[i % a.size()] ^= b[(i * 7) % b.size()];  // keep the copy observable
    times.push_back(micros(t1 - t0));
  }
  return median(times);
}

// A round icon with soft edges, premultiplied like the icon cache's.
Bitmap makeIcon(int size, std::uint32_t rgb) {
  Bitmap icon(size, size, 0);
  double c = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double d = std::max(std::abs(x - c), std::abs(y - c)) / c;
      int a = d > 1.0 ? 0 : d > 0.85 ? static_cast<int>((1.0 - d) / 0.15 * 255) : 255;
      int r = ((rgb >> 16) & 0xFF) * a / 255, g = ((rgb >> 8) & 0xFF) * a / 255, b = (rgb & 0xFF) * a / 255;
      icon.row(y)[x] = (static_cast<std::uint32_t>(a) << 24) | (r << 16) | (g << 8) | b;
    }
  return icon;
}

struct Figures {
  double coldUs = 0;  // the first frame, which also renders the glyphs
  double medianUs = 0;
  double worstUs = 0;  // of the frames after the first few
};

Figures flick(ListView& list, Canvas& screen, int frames, int step) {
  std::vector<double> times;
  const int minOffset = list.viewHeight() - list.contentHeight();
  int offset = 0, direction = -1;
  list.scroller.moving = true;
  for (int i = 0; i < frames; ++i) {
    offset += direction * step;
    if (offset < minOffset) {
      offset = minOffset;
      direction = 1;
    }
    if (offset > 0) {
      offset = 0;
      direction = -1;
    }
    list.offset = offset;
    auto t0 = Clock::now();
    list.paint(screen);
    times.push_back(micros(Clock::now() - t0));
  }
  list.scroller.moving = false;
  Figures f;
  f.coldUs = times.front();
  times.erase(times.begin(), times.begin() + 10);
  f.medianUs = median(times);
  f.worstUs = *std::max_element(times.begin(), times.end());
  return f;
}

void report(const char* what, int w, int h, int dpi, const Figures& f, double copyUs) {
  std::printf(
      "%-34s %4dx%-4d %3d dpi  median %7.1f us (%5.1f x memcpy)  worst %7.1f us (%5.1f x memcpy)"
      "  first frame %7.1f us  memcpy %.1f us\n",
      what, w, h, dpi, f.medianUs, f.medianUs / copyUs, f.worstUs, f.worstUs / copyUs, f.coldUs,
      copyUs);
}

void run(int w, int h, int dpi) {
  NullHost host;
  host.resources.build(dpi, 100, false);
  const Scaling& scale = host.resources.scaling;
  host.width = w;
  host.height = h;
  Bitmap screenBits(w, h, 0xFF000000u);
  Canvas screen(screenBits);
  const int top = scale.S(50);
  const int frames = 600;
  const int step = 25 * scale.f();  // a brisk flick: 25 px per 10 ms tick at 96 dpi
  const double copyUs = memcpyFrame(w, h);

  {
    ListView uploads;
    uploads.create(&host, 1502, {});
    uploads.rect = {0, top, w, h};
    uploads.addSection(u"Незавершенные");
    uploads.addSection(u"История");
    for (int i = 0; i < 3; ++i)
      uploads.appendItem(0, u"VID_20261222_" + std::u16string(1, u'0' + i) + u".mp4",
                         u"Передача данных... 1234K", -1, 30 * i + 5, false);
    for (int i = 0; i < 1000; ++i)
      uploads.appendItem(1, u"IMG_20261222_" + std::u16string(1, u'a' + i % 26) + u"_photo.jpg",
                         u"http://files.example.org/f/" + std::u16string(1, u'A' + i % 26) + u"x9Q2", -1, -1,
                         false);
    uploads.selection.section = 1;
    uploads.selection.item = 2;
    report("uploads list, 1,000 history rows", w, h, dpi, flick(uploads, screen, frames, step), copyUs);
  }
  {
    std::vector<Bitmap> icons{makeIcon(scale.D(32), 0xE8B040), makeIcon(scale.D(32), 0x4080E0)};
    ListView files;
    files.create(&host, 1504, {});
    files.rect = {0, top, w, h};
    files.sectioned = false;
    files.showSeparators = false;
    files.pathRightAligned = true;
    files.pathText = u"/home/user/Изображения/Камера/";
    files.icons = [&icons](int i) -> const Bitmap* {
      return i >= 0 && i < static_cast<int>(icons.size()) ? &icons[i] : nullptr;
    };
    files.addSection(u"");
    for (int i = 0; i < 10000; ++i)
      files.appendItem(0, i < 40 ? u"Папка " + std::u16string(1, u'А' + i % 32) : u"DSC0" + std::u16string(1, u'0' + i % 10) + u"417.JPG",
                       i < 40 ? u"" : u"2M", i < 40 ? 0 : 1, -1, false);
    report("file list, 10,000 rows with icons", w, h, dpi, flick(files, screen, frames, step), copyUs);
  }
}

}  // namespace

int main() {
  run(480, 800, 96);
  run(960, 1600, 192);
  return 0;
}
