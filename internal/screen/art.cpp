#include "internal/screen/art.h"

#include <string>

#include "embebidos/embedded.h"

namespace screen {
namespace {

// Where each language's six buttons sit in its sprite sheet, in sheet pixels.
constexpr std::array<Point, 6> kCellsES{
    {{274, 253}, {768, 253}, {1259, 253}, {274, 765}, {768, 765}, {1259, 765}}};
constexpr std::array<Point, 6> kCellsEN{
    {{270, 252}, {766, 252}, {1265, 252}, {275, 762}, {768, 762}, {1264, 762}}};
constexpr std::array<Point, 6> kCellsBR{
    {{270, 257}, {769, 257}, {1266, 257}, {270, 751}, {769, 751}, {1266, 751}}};

// Half the side of the square of sheet pixels cut around each cell centre.
constexpr int kCellHalf = 145;

const std::array<Point, 6>& buttonCellCenters(std::string_view lang) {
  if (lang == "en") return kCellsEN;
  if (lang == "br") return kCellsBR;
  return kCellsES;
}

// Scales the cell's square into a 168 x 168 image, cuts it to the disc and frames it with the
// wallpaper, so painting only has to copy it.
Image MakeButton(const Image& sheet, Point c, const Image& wall) {
  Image img(playButtonRect.Width(), playButtonRect.Height());
  Scale(img, img.Bounds(), sheet,
        {c.X - kCellHalf, c.Y - kCellHalf, c.X + kCellHalf, c.Y + kCellHalf});
  for (int j = 0; j < img.Height(); ++j) {
    for (int i = 0; i < img.Width(); ++i) {
      if (!overPlay(playButtonRect.X0 + i, playButtonRect.Y0 + j)) img.Set(i, j, {});
    }
  }
  Composite(img, 0, 0, wall, playButtonRect, Op::kOver);
  return img;
}

}  // namespace

base::Result<Image> LoadImage(std::string_view name) {
  const std::string path = "embebidos/" + std::string(name) + ".png";
  auto file = embebidos::Find(path);
  if (!file) return base::Fail("open " + path + ": file does not exist", ENOENT);
  return DecodePNG(*file);
}

base::Result<std::unique_ptr<artSet>> loadArt(std::string_view lang) {
  if (lang != "en" && lang != "br") lang = "es";
  auto wallpaper = LoadImage("wallpaper");
  if (!wallpaper) return std::unexpected(wallpaper.error());
  auto sheet = LoadImage(lang);
  if (!sheet) return std::unexpected(sheet.error());

  auto art = std::make_unique<artSet>();
  art->wall = Image(kCanvasWidth, kCanvasHeight);
  art->canvas = Image(kCanvasWidth, kCanvasHeight);
  // The art is stretched to the canvas; its aspect ratio is not kept.
  Scale(art->wall, art->wall.Bounds(), *wallpaper, wallpaper->Bounds());

  for (size_t k = 0; k < languageButtonRects.size(); ++k) {
    auto flag = LoadImage("flag-" + std::string(languageButtonRects[k].Code));
    if (!flag) return std::unexpected(flag.error());
    const Rect inner = languageButtonRects[k].Area.Inset(3);
    art->flags[k] = Image(inner.Width(), inner.Height());
    Scale(art->flags[k], art->flags[k].Bounds(), *flag, flag->Bounds());
  }

  const auto& cells = buttonCellCenters(lang);
  for (size_t k = 0; k < cells.size(); ++k)
    art->buttons[k] = MakeButton(*sheet, cells[k], art->wall);

  const std::string fontPath = "embebidos/DejaVuSans.ttf";
  auto font = embebidos::Find(fontPath);
  if (!font) return base::Fail("open " + fontPath + ": file does not exist", ENOENT);
  auto face = Face::Open(*font, 15);
  if (!face) return std::unexpected(face.error());
  art->face = std::move(*face);
  return art;
}

}  // namespace screen
