#include "foundation/image_loaders.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "foundation/U_UnicodeUtils.h"
#include "platform/safe_files.h"

namespace kf {

namespace {

bool HasExtension(const QString& fileName, std::initializer_list<const char*> extensions)
{
    const QString ext = WideExtractFileExt(fileName, false).toUpper();
    if (ext.isEmpty())
        return false;
    for (const char* e : extensions)
        if (ext == QLatin1String(e))
            return true;
    return false;
}

bool WithinBitmapLimits(const QSize& size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxBitmapSide &&
           size.height() <= kMaxBitmapSide &&
           int64_t(size.width()) * size.height() <= kMaxBitmapPixels;
}

// Decodes the first picture of the reader into the bitmap. A size the picture
// declares beyond the limits is refused before decoding; Qt's own allocation
// limit covers readers that cannot tell the size in advance.
bool ReadBounded(QImageReader& reader, QImage& image)
{
    QImageReader::setAllocationLimit(int((kMaxBitmapPixels * 4) >> 20));
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    const QSize declared = reader.size();
    if (declared.isValid() && !WithinBitmapLimits(declared))
        return false;
    return reader.read(&image) && !image.isNull() && WithinBitmapLimits(image.size());
}

uint8_t ReadInto(QImageReader& reader, Bitmap32* bitmap, bool opaque)
{
    QImage image;
    if (!ReadBounded(reader, image))
        return ilrFailed;
    // BMP files carry no meaningful alpha (32-bit ones often hold zeros there).
    if (reader.format() == "bmp")
        opaque = true;
    bitmap->Assign(image);
    if (opaque)
        bitmap->ResetAlpha(255);
    bitmap->SetResampler(TResampler::Nearest);
    return ilrDone;
}

}  // namespace

bool TQelImageLoader::CanLoad(const QString&)
{
    return false;
}

uint8_t TQelImageLoader::LoadImage(Bitmap32*, const QString&, int)
{
    return ilrNotHandled;
}

uint8_t TQelImageLoader::LoadImageFromStream(Bitmap32*, TStream*, int)
{
    return ilrNotHandled;
}

uint8_t TQelImageLoader::Load(Bitmap32* Bitmap, const QString& FileName, int Mode)
{
    try {
        if (!Bitmap || !CanLoad(FileName))
            return ilrNotHandled;
        return LoadImage(Bitmap, FileName, Mode);
    } catch (...) {
        return ilrNotHandled;
    }
}

bool TQelStdLoader::CanLoad(const QString& FileName)
{
    return HasExtension(FileName, {".BMP", ".PNG", ".TIF", ".GIF", ".ICO", ".RPF", ".BGA", ".PIC",
                                   ".SGI", ".CUT", ".PAL", ".PSD"});
}

uint8_t TQelStdLoader::LoadImage(Bitmap32* Bitmap, const QString& FileName, int)
{
    if (!Bitmap)
        return ilrFailed;
    try {
        QFile file;
        if (!OpenRegularFile(file, FileName) || file.size() > kMaxImageFileBytes)
            return ilrFailed;
        QImageReader reader(&file);
        return ReadInto(reader, Bitmap, false);
    } catch (...) {
        return ilrFailed;
    }
}

bool TQelGDIPLoader::CanLoad(const QString& FileName)
{
    return HasExtension(FileName, {".EMF", ".GIF", ".ICO", ".JPG", ".JPE", ".BMP", ".PNG", ".TIF",
                                   ".TIFF", ".WMF"});
}

uint8_t TQelGDIPLoader::LoadImage(Bitmap32* Bitmap, const QString& FileName, int Mode)
{
    if (!Bitmap)
        return ilrFailed;
    try {
        QFile file;
        if (!OpenRegularFile(file, FileName) || file.size() > kMaxImageFileBytes)
            return ilrFailed;
        TMemoryStream stream(file.readAll());
        if (file.error() != QFileDevice::NoError)
            return ilrFailed;
        return LoadImageFromStream(Bitmap, &stream, Mode);
    } catch (...) {
        return ilrFailed;
    }
}

uint8_t TQelGDIPLoader::LoadImageFromStream(Bitmap32* Bitmap, TStream* Stream, int)
{
    if (!Bitmap || !Stream)
        return ilrFailed;
    try {
        QByteArray data;
        if (auto* memory = dynamic_cast<TMemoryStream*>(Stream)) {
            data = memory->Data();  // shared, not copied
        } else {
            const int64_t size = Stream->Size();
            if (size < 0 || size > kMaxImageFileBytes)
                return ilrFailed;
            Stream->SetPosition(0);
            data.resize(qsizetype(size));
            Stream->ReadBuffer(data.data(), size);
        }
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return ReadInto(reader, Bitmap, true);
    } catch (...) {
        return ilrFailed;
    }
}

QImage ReadImageFile(const QString& FileName, QString* Error)
{
    QFile file;
    if (!OpenRegularFile(file, FileName, Error))
        return {};
    QImage image;
    QImageReader reader(&file);
    if (file.size() > kMaxImageFileBytes || !ReadBounded(reader, image)) {
        if (Error)
            *Error = QStringLiteral("Cannot read the picture %1").arg(FileName);
        return {};
    }
    return image;
}

void TImageLoaderList::Add(std::unique_ptr<TQelImageLoader> loader, bool isDefault)
{
    if (loader)
        m_entries.push_back({std::move(loader), isDefault});
}

TImageLoaderList& GImageLoaders()
{
    static TImageLoaderList list;
    return list;
}

void InitImageLoaders()
{
    GImageLoaders().Clear();
    RegisterImageLoader(std::make_unique<TQelStdLoader>(), true);
}

void FreeImageLoaders()
{
    GImageLoaders().Clear();
}

void RegisterImageLoader(std::unique_ptr<TQelImageLoader> Loader, bool Default)
{
    GImageLoaders().Add(std::move(Loader), Default);
}

bool CanLoadImage(const QString& FileName)
{
    if (!WideFileExists(FileName))
        return false;
    const TImageLoaderList& list = GImageLoaders();
    for (int i = 0; i < list.Count(); ++i) {
        try {
            if (list.Items(i)->CanLoad(FileName))
                return true;
        } catch (...) {
            // A loader that cannot answer does not accept the file.
        }
    }
    return false;
}

uint8_t LoadImageFile(Bitmap32* Bitmap, const QString& FileName, int Mode)
{
    if (!WideFileExists(FileName))
        return ilrFileMissing;
    uint8_t result = ilrFailed;
    const TImageLoaderList& list = GImageLoaders();
    for (int i = 0; i < list.Count() && result != ilrDone; ++i) {
        try {
            result = list.Items(i)->Load(Bitmap, FileName, Mode);
        } catch (...) {
            result = ilrFailed;
        }
    }
    if (result != ilrDone && Bitmap) {
        try {
            Bitmap->SetSize(0, 0);
        } catch (...) {
        }
    }
    return result;
}

}  // namespace kf
