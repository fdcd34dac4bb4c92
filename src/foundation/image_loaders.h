// Image loaders: objects that each read a family of picture files into a
// Bitmap32, kept in one process-wide list and tried in the order they were
// registered until one succeeds.
//
// Both loaders read through Qt's image readers (with Debian's image-format
// plugins); a format with no reader on this system is simply not loaded.
// Pictures are outside input: a picture that declares a size beyond the
// bitmap limits is refused before anything is decoded.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/stream.h"

namespace kf {

// Result codes of the loader operations.
enum TImageLoadResult : uint8_t {
    ilrFailed = 0,
    ilrDone = 1,
    ilrFileMissing = 3,
    ilrNotHandled = 4,
};

// Files larger than this are not read into memory.
constexpr int64_t kMaxImageFileBytes = int64_t(256) << 20;

class TQelImageLoader {
public:
    virtual ~TQelImageLoader() = default;

    virtual bool CanLoad(const QString& FileName);
    virtual uint8_t LoadImage(Bitmap32* Bitmap, const QString& FileName, int Mode);
    virtual uint8_t LoadImageFromStream(Bitmap32* Bitmap, TStream* Stream, int Mode);

    // ilrNotHandled without a bitmap or when CanLoad rejects the file, else
    // LoadImage; an exception also gives ilrNotHandled.
    uint8_t Load(Bitmap32* Bitmap, const QString& FileName, int Mode);
};

// The standard loader: chosen by extension (".BMP", ".PNG", ".TIF", ".GIF",
// ".ICO", ".RPF", ".BGA", ".PIC", ".SGI", ".CUT", ".PAL", ".PSD"), format
// recognised by content. Alpha stays as loaded, except for BMP pictures,
// which are made opaque.
class TQelStdLoader : public TQelImageLoader {
public:
    bool CanLoad(const QString& FileName) override;
    uint8_t LoadImage(Bitmap32* Bitmap, const QString& FileName, int Mode) override;
};

// The second loader: ".EMF", ".GIF", ".ICO", ".JPG", ".JPE", ".BMP", ".PNG",
// ".TIF", ".TIFF", ".WMF"; reads the file into memory and decodes it from
// there; every pixel is made opaque.
class TQelGDIPLoader : public TQelImageLoader {
public:
    bool CanLoad(const QString& FileName) override;
    uint8_t LoadImage(Bitmap32* Bitmap, const QString& FileName, int Mode) override;
    uint8_t LoadImageFromStream(Bitmap32* Bitmap, TStream* Stream, int Mode) override;
};

// The ordered, owning list of loaders.
class TImageLoaderList {
public:
    struct Entry {
        std::unique_ptr<TQelImageLoader> Loader;
        bool Default = false;  // kept; the order alone decides
    };

    int Count() const { return int(m_entries.size()); }
    TQelImageLoader* Items(int i) const { return m_entries[size_t(i)].Loader.get(); }
    bool IsDefault(int i) const { return m_entries[size_t(i)].Default; }
    void Add(std::unique_ptr<TQelImageLoader> loader, bool isDefault);
    void Clear() { m_entries.clear(); }

private:
    std::vector<Entry> m_entries;
};

// The process-wide list. Empty until InitImageLoaders.
TImageLoaderList& GImageLoaders();
// Start-up: a fresh list holding the standard loader (default flag set).
void InitImageLoaders();
// Shutdown: frees the loaders.
void FreeImageLoaders();

void RegisterImageLoader(std::unique_ptr<TQelImageLoader> Loader, bool Default);
// False for a missing file; else true once a loader's CanLoad accepts it.
bool CanLoadImage(const QString& FileName);
// ilrFileMissing for a missing file; else the loaders in order until one gives
// ilrDone (a throwing loader counts as ilrFailed). Without success the bitmap
// is emptied (0 x 0) and the last loader's code is returned.
uint8_t LoadImageFile(Bitmap32* Bitmap, const QString& FileName, int Mode);
// A picture file as it stands (thumbnails): regular files only, the size
// checked before anything is decoded. A null image (and *Error) otherwise.
QImage ReadImageFile(const QString& FileName, QString* Error = nullptr);

}  // namespace kf
