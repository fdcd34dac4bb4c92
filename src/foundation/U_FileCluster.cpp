/*
 * Presents an ordered list of files as one continuous range of bytes. A TFileCluster builds the
 * list from a naming scheme (split parts, VOB sets, planned output), and each TFileAtom starts
 * where the extent of the one before it ends. The streams keep a logical position, turn it into a
 * member and an offset inside it, and open members on demand through a short list of open files. A
 * member's recorded size says how much data it holds and its extent how much room it takes in the
 * range: reading is bounded by the first, writing by the second. The reader checks every member
 * when it is made, while the writer creates files as it reaches them and updates the recorded
 * sizes.
 */
#include "foundation/U_FileCluster.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "foundation/U_UnicodeUtils.h"
#include "platform/property_table.h"

namespace kf {

namespace {

QString SystemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString FolderOf(const QString& fileName)
{
    return WideExtractFilePath(fileName, true);
}

// Callers subtract '0' from the character, so digits of other scripts, which QChar::isDigit would
// accept, must fail here.
bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// VOB and IFO names are written in upper case, but folders copied from a disc
// on Linux often carry them in lower case (where Windows would not care).
class FolderNames {
public:
    // The folder is put directly before the name, so it must end in a separator or be empty for
    // the current folder.
    explicit FolderNames(QString folder) : m_folder(std::move(folder)) {}

    // The existing file folder + name, matched without regard to case when
    // the exact name is missing; empty when there is none.
    QString Find(const QString& name)
    {
        const QString exact = m_folder + name;
        if (WideFileExists(exact))
            return exact;
        // The folder is listed at the first miss and the list is reused for later names, so a
        // whole title set costs one listing. A file that appears afterwards is found by its exact
        // name only.
        if (!m_listed) {
            m_listed = true;
            const QString dir = m_folder.isEmpty() ? QStringLiteral(".") : m_folder;
            m_entries = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
        }
        for (const QString& entry : m_entries) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0 && WideFileExists(m_folder + entry))
                return m_folder + entry;
        }
        return {};
    }

private:
    QString m_folder;
    bool m_listed = false;
    QStringList m_entries;
};

// VobName(1, 2) gives "VTS_01_2.VOB".
QString VobName(int titleSet, int part)
{
    return QStringLiteral("VTS_%1_%2.VOB").arg(titleSet, 2, 10, QLatin1Char('0')).arg(part);
}

// Whether a name is taken by anything at all: a folder or a device named
// like the next part of a set ends the set no less than a file does, and
// joins it so that reading refuses the set rather than silently cutting it.
bool NameTaken(const QString& name)
{
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone counts as a free name.
    return ::stat(QFile::encodeName(name).constData(), &st) == 0;
}

// Shared by the check at construction and the later opening, so a damaged member gives the same
// text whenever it is noticed.
QString Refusal(const TFileAtom& atom)
{
    return QStringLiteral("File \"%1\" missing or modified").arg(atom.FileName());
}

}  // namespace

// ---------------------------------------------------------------------------
// TWFileStream

TWFileStream::TWFileStream(const QString& FileName, uint16_t Mode, uint32_t Rights)
    : m_fileName(FileName)
{
    // Zero is the only value accepted, and the test comes before anything is opened.
    if (Rights != 0)
        throw EAssertionFailed(QStringLiteral("Wrong rights"));
    if (Mode == fmCreate) {
        m_fd = WideCreateFile(FileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, INVALID_HANDLE_VALUE);
        if (m_fd < 0)
            throw EFCreateError(QStringLiteral("Cannot create file %1").arg(FileName));
        return;
    }
    // Regular files only: a folder, pipe or device is refused by the open.
    m_fd = WideFileOpen(FileName, Mode);
    // EINVAL from WideFileOpen stands for a file that is not regular. errno is read before the
    // message is built, as building it could change the value.
    if (m_fd < 0)
        throw EFOpenError(errno == EINVAL ? QStringLiteral("Cannot open file %1: not a regular file").arg(FileName)
                                          : QStringLiteral("Cannot open file %1").arg(FileName));
}

std::unique_ptr<TWFileStream> TWFileStream::CreateWide(const QString& FileName, uint16_t Mode)
{
    return std::make_unique<TWFileStream>(FileName, Mode, 0);
}

TWFileStream::~TWFileStream()
{
    if (m_fd >= 0)
        WideFileClose(m_fd);
}

// May return less than asked, and 0 at the end of the file; a caller that needs all the bytes must
// call again. A read interrupted by a signal is repeated rather than reported.
int64_t TWFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(count));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            throw EReadError(
                QStringLiteral("Cannot read file %1: %2").arg(m_fileName, SystemReason(errno)));
    }
}

// Returns only when all bytes are written and throws otherwise, so callers need not handle a
// partial count. After a throw, part of the data may already be in the file.
int64_t TWFileStream::Write(const void* buffer, int64_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that accepts nothing sets no errno. Treating it as a full disk gives the message
        // a reason and keeps the loop from spinning.
        const int err = n < 0 ? errno : ENOSPC;
        throw EWriteError(
            QStringLiteral("Cannot write file %1: %2").arg(m_fileName, SystemReason(err)));
    }
    return done;
}

int64_t TWFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        // lseek answers EINVAL when the resulting position would be negative; positions past the
        // end of the file are allowed.
        if (errno == EINVAL)
            throw EStreamError(QStringLiteral("Invalid stream position"));
        throw EStreamError(
            QStringLiteral("Cannot seek in file %1: %2").arg(m_fileName, SystemReason(errno)));
    }
    return pos;
}

int64_t TWFileStream::Size()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw EStreamError(
            QStringLiteral("Cannot read the size of %1: %2").arg(m_fileName, SystemReason(errno)));
    return st.st_size;
}

void TWFileStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError(QStringLiteral("Invalid stream size"));
    int rc;
    do {
        rc = ::ftruncate(m_fd, static_cast<off_t>(newSize));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw EStreamError(
            QStringLiteral("Cannot set the size of %1: %2").arg(m_fileName, SystemReason(errno)));
    // ftruncate leaves the file position alone, so without this step a shrunk file could be left
    // with a position past its end.
    Seek(newSize, SeekOrigin::Begin);
}

// ---------------------------------------------------------------------------
// TFileAtom

TFileAtom::~TFileAtom() = default;

// The extent only grows: with size and extent both 1000, setting 400 leaves an extent of 1000, so
// the member keeps its room in the cluster. An open file is cut or extended on disk as well. The
// offsets of later members are not recomputed.
void TFileAtom::SetFileSize(int64_t value)
{
    m_fileSize = value;
    if (value > m_extent)
        m_extent = value;
    if (m_stream)
        m_stream->SetSize(value);
}

bool TFileAtom::OpenRead()
{
    Close();
    try {
        m_stream = TWFileStream::CreateWide(m_fileName, 0x40);
        // Reserved room counts only while writing, so for reading the extent shrinks to the
        // recorded size. This happens before the size comparison and therefore also holds for a
        // member that is then refused.
        m_extent = m_fileSize;
        if (m_stream->Size() == m_fileSize)
            return true;
    } catch (const Error&) {
        // A member that cannot be opened counts as missing.
    }
    // Reached after a failed open and after a size mismatch alike, so a refused member is left
    // without a stream.
    Close();
    return false;
}

// Creates missing folders and an empty file first, then opens the file in the mode used for
// writing. A file that already exists skips the creating step.
bool TFileAtom::OpenWrite()
{
    Close();
    try {
        if (!WideFileExists(m_fileName)) {
            const QString folder = FolderOf(m_fileName);
            if (!folder.isEmpty() && !WideForceDirectories(folder))
                return false;
            // Lives only to the end of this block, so the new file is closed again before it is
            // opened below.
            TWFileStream created(m_fileName, fmCreate);
        }
        m_stream = TWFileStream::CreateWide(m_fileName, 0x22);
        return true;
    } catch (const Error&) {
        Close();
        return false;
    }
}

void TFileAtom::Close()
{
    m_stream.reset();
}

bool TFileAtom::CheckSize()
{
    // The measured size is kept on a mismatch too, so it can be compared with the recorded one
    // afterwards.
    m_measuredSize = WideFileSize(m_fileName);
    return m_measuredSize == m_fileSize;
}

void TFileAtom::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TFileAtom*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    if (d == this)
        return;
    // Only the description is copied, not the open stream or the measured size. The fields are set
    // directly because SetFileSize would resize a file the destination has open and could only
    // raise its extent.
    d->m_fileName = m_fileName;
    d->m_clusterOffset = m_clusterOffset;
    d->m_fileSize = m_fileSize;
    d->m_extent = m_extent;
}

namespace {
// Offsets and sizes of member files, in bytes: a petabyte is past any
// source, and sums of a few of them cannot overflow.
constexpr int64_t kMaxStoredFileBytes = int64_t(1) << 50;
}  // namespace

const PropertyTable& TFileAtom::Table()
{
    using T = TFileAtom;
    // A loaded member's extent is its recorded size (the setter raises it).
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("FileName", &T::FileName, &T::SetFileName)
            .Value("Cluster_offset", &T::Cluster_offset, &T::SetCluster_offset)
            .Range(0, kMaxStoredFileBytes)
            .Value("FileSize", &T::FileSize, &T::SetFileSize)
            .Range(0, kMaxStoredFileBytes)
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TFileCluster

TFileCluster::~TFileCluster() = default;

// The path is set explicitly rather than left to the first member, since a title set may turn out
// to have none.
std::unique_ptr<TFileCluster> TFileCluster::CreateForIfo(const QString& IfoName, bool Menu)
{
    auto cluster = std::make_unique<TFileCluster>();
    cluster->SetPath(FolderOf(IfoName));
    cluster->LoadTitleSetVobs(IfoName, Menu);
    return cluster;
}

// Without a stored path the folder of the first member serves; with neither, the answer is empty.
QString TFileCluster::Path() const
{
    if (!m_path.isEmpty() || Count() == 0)
        return m_path;
    return WideIncludeTrailingPathDelimiter(FolderOf(Atoms(0).FileName()));
}

void TFileCluster::SetPath(const QString& value)
{
    m_path = WideIncludeTrailingPathDelimiter(value);
}

TFileAtom& TFileCluster::Atoms(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return *ItemAs<TFileAtom>(Index);
}

// Reserve sets the least extent. With -1 the extent is just the file's size: for files of 1000,
// 500 and 200 bytes, the second starts 1000 after the first and the third 1500 after it. With a
// Reserve of 4096, a member of 1000 bytes still pushes the next one 4096 further on.
TFileAtom& TFileCluster::AddFile(const QString& FileName, int64_t Reserve)
{
    // Taken before Add, which puts the new member into the count.
    const int previous = Count() - 1;
    auto* atom = static_cast<TFileAtom*>(Add());
    if (previous >= 0)
        atom->m_clusterOffset = Atoms(previous).m_clusterOffset + Atoms(previous).m_extent;
    atom->m_fileName = FileName;
    atom->m_fileSize = WideFileSize(FileName);
    atom->m_extent = atom->m_fileSize > Reserve ? atom->m_fileSize : Reserve;
    return *atom;
}

// An AVI file that exists is taken alone, even if numbered parts lie beside it; an AVI name that
// does not exist goes through the search for split parts.
void TFileCluster::LoadFromFileName(const QString& FileName)
{
    SetPath(FolderOf(FileName));
    const QString ext = WideExtractFileExt(FileName, true);
    if (ext.compare(QLatin1String("vob"), Qt::CaseInsensitive) == 0) {
        LoadVobParts(FileName);
    } else if (ext.compare(QLatin1String("avi"), Qt::CaseInsensitive) == 0 &&
               WideFileExists(FileName)) {
        Clear();
        AddFile(FileName, -1);
    } else {
        LoadSplitParts(FileName);
    }
}

// Names that do not exist are dropped without notice and the rest keep their order. No path is set
// here.
void TFileCluster::LoadFromList(const QStringList& List)
{
    Clear();
    for (const QString& name : List) {
        if (WideFileExists(name))
            AddFile(name, -1);
    }
}

void TFileCluster::LoadSplitParts(const QString& FileName)
{
    Clear();
    // The named file joins unconditionally, so a missing one is refused when a stream is opened
    // instead of vanishing from the set.
    AddFile(FileName, -1);

    // movie.avi, movie.avi.001 ... movie.avi.998
    for (int n = 1; n <= 998; ++n) {
        const QString part = FileName + QStringLiteral(".%1").arg(n, 3, 10, QLatin1Char('0'));
        if (!NameTaken(part))
            break;
        AddFile(part, -1);
    }
    // One numbered part after the name settles the scheme, and the second scheme is not tried.
    if (Count() > 1)
        return;

    // movie.01.mpg, movie.02.mpg ...: the number keeps at least its digit count.
    const QString ext = WideExtractFileExt(FileName, false);
    // For "movie.09.mpg" the stem is "movie.09", digits becomes 2 and dotAt 5; value is then 9 and
    // the next name tried is "movie.10.mpg". After "movie.99.mpg" comes "movie.100.mpg", because
    // the width is only a minimum.
    QString stem = FileName.left(FileName.size() - ext.size());
    int digits = 0;
    while (digits < stem.size() && IsAsciiDigit(stem.at(stem.size() - 1 - digits)))
        ++digits;
    const int dotAt = stem.size() - 1 - digits;
    // Longer runs could not be counted on without overflow; no sane set has them.
    if (digits == 0 || digits > 18 || dotAt < 0 || stem.at(dotAt) != QLatin1Char('.'))
        return;
    int64_t value = stem.mid(dotAt + 1).toLongLong();
    stem.truncate(dotAt);
    // Counts upward from the named file, so starting at part 03 leaves out 01 and 02.
    for (;;) {
        ++value;
        const QString part = stem + QLatin1Char('.') +
                             QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0')) + ext;
        if (!NameTaken(part))
            break;
        AddFile(part, -1);
    }
}

void TFileCluster::LoadVobParts(const QString& FileName)
{
    Clear();
    const QString name = WideExtractFileName(FileName);
    const QString folder = FileName.left(FileName.size() - name.size());
    int part = -1;
    // In "VTS_01_1.VOB" the character at index 7 is the part number. Shorter names and other
    // characters leave part at -1.
    if (name.size() >= 8 && IsAsciiDigit(name.at(7)))
        part = name.at(7).unicode() - '0';
    if (part < 1) {
        // A menu VOB or a name without a part number stands alone.
        AddFile(FileName, -1);
        return;
    }
    // Starts at the part that was named: VTS_01_3.VOB gives parts 3, 4 and so on up to 9 or the
    // first gap. If the named part itself is missing, the cluster stays empty.
    for (; part < 10; ++part) {
        QString candidate = name;
        candidate[7] = QLatin1Char(static_cast<char>('0' + part));
        if (!WideFileExists(folder + candidate))
            break;
        AddFile(folder + candidate, -1);
    }
}

void TFileCluster::LoadTitleSetVobs(const QString& IfoName, bool Menu)
{
    Clear();
    const QString name = WideExtractFileName(IfoName);
    FolderNames folder(IfoName.left(IfoName.size() - name.size()));
    int titleSet = 0;
    // "VTS_01_0.IFO" gives title set 1; "VIDEO_TS.IFO" has no digits at these places and stays at
    // 0.
    if (name.size() >= 6 && IsAsciiDigit(name.at(4)) && IsAsciiDigit(name.at(5)))
        titleSet = (name.at(4).unicode() - '0') * 10 + (name.at(5).unicode() - '0');

    // Title set 0 stands for the video manager, which has a menu VOB but no title parts.
    if (titleSet == 0) {
        if (Menu) {
            const QString vob = folder.Find(QStringLiteral("VIDEO_TS.VOB"));
            if (!vob.isEmpty())
                AddFile(vob, -1);
        }
        return;
    }
    if (Menu) {
        const QString vob = folder.Find(VobName(titleSet, 0));
        if (!vob.isEmpty())
            AddFile(vob, -1);
        return;
    }
    // A gap ends the set, so with parts 1, 2 and 4 present only 1 and 2 are taken.
    for (int part = 1; part <= 9; ++part) {
        const QString vob = folder.Find(VobName(titleSet, part));
        if (vob.isEmpty())
            break;
        AddFile(vob, -1);
    }
}

void TFileCluster::PrepareTitleSetOutput(int32_t TitleSet, bool VideoManager)
{
    Clear();
    // After Clear there is no member to derive a folder from, so Path can answer only what SetPath
    // stored; the path has to be set before this call.
    const QString folder = Path();
    if (VideoManager) {
        AddFile(folder + QStringLiteral("VIDEO_TS.VOB"), VobReserve);
        return;
    }
    // All nine parts are laid out in advance, whether or not the files exist, and each gets at
    // least VobReserve bytes of room. The writer moves to the next part when the room of the
    // current one is used up.
    for (int part = 1; part <= 9; ++part)
        AddFile(folder + VobName(TitleSet, part), VobReserve);
}

// Goes on after a failure, so one stubborn file does not keep the others; the result is false if
// any deletion failed. Recorded sizes become 0 in each case, while extents and offsets stay, which
// keeps the layout for another round of writing.
bool TFileCluster::DeleteFiles()
{
    bool ok = true;
    for (int i = 0; i < Count(); ++i) {
        TFileAtom* atom = &Atoms(i);
        atom->Close();
        // A member that is not there is as deleted as it can be.
        if (WideFileExists(atom->m_fileName) && !WideDeleteFile(atom->m_fileName))
            ok = false;
        atom->m_fileSize = 0;
    }
    return ok;
}

// Adds recorded sizes, not extents, so reserved room that holds no data is left out.
int64_t TFileCluster::TotalSize() const
{
    int64_t total = 0;
    for (int i = 0; i < Count(); ++i)
        total += Atoms(i).m_fileSize;
    return total;
}

void TFileCluster::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TFileCluster*>(&source);
    if (!other) {
        TCollection::Assign(source);
        return;
    }
    if (other == this)
        return;
    // Path() rather than m_path: a folder the source merely derives from its first member becomes
    // a stored path in the copy.
    const QString path = other->Path();
    TCollection::Assign(source);
    SetPath(path);
}

const PropertyTable& TFileCluster::Table()
{
    using T = TFileCluster;
    static const PropertyTable table = PropertyTableBuilder<T>()
                                           .Value("Path", &T::Path, &T::SetPath)
                                           .Build();
    return table;
}

// The stream refers to this cluster without owning it, so the cluster must outlive it.
std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::OpenReadStream()
{
    return std::make_unique<TFileClusterReadOnlyStream>(*this);
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::OpenWriteStream()
{
    return std::make_unique<TFileClusterRWStream>(*this);
}

// ---------------------------------------------------------------------------
// TFileClusterReadOnlyStream

namespace {
// Runs before the constructor that takes a reference, so a null pointer ends in an exception
// instead of being dereferenced.
TFileCluster& Required(const std::unique_ptr<TFileCluster>& cluster)
{
    if (!cluster)
        throw EAssertionFailed(QStringLiteral("A cluster stream needs a cluster"));
    return *cluster;
}
}  // namespace

// Only attaches the stream. Checking members here would refuse a writer, whose files may not exist
// yet.
TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& Cluster, WriterTag)
    : m_cluster(&Cluster)
{
    Attach();
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& Cluster)
    : TFileClusterReadOnlyStream(Cluster, WriterTag{})
{
    // Every member is checked now, but opened only when reading reaches it:
    // a set of hundreds of parts must not hold hundreds of descriptors.
    // An empty member before one that holds data stands where data should
    // be (a copy that failed, a folder in a part's place): the set is
    // damaged. Empty members at the end lose nothing (a written set that
    // was shrunk leaves them).
    int lastWithData = -1;
    // With sizes 100, 0 and 50 the last member with data is 2, so member 1 is refused; with 100,
    // 50 and 0 the set is accepted.
    for (int i = 0; i < m_cluster->Count(); ++i)
        if (m_cluster->Atoms(i).FileSize() > 0)
            lastWithData = i;
    for (int i = 0; i < m_cluster->Count(); ++i) {
        TFileAtom& atom = m_cluster->Atoms(i);
        const bool hollow = atom.FileSize() == 0 && i < lastWithData;
        // The constructor delegated to has finished by now, so a throw here still runs the
        // destructor, which detaches the stream from the cluster.
        if (hollow || !atom.OpenRead())
            throw EStreamError(Refusal(atom));
        atom.Close();
        m_size += atom.FileSize();
    }
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> Cluster)
    : TFileClusterReadOnlyStream(Required(Cluster))
{
    // Ownership moves only after the checks have passed. Moving the pointer does not move the
    // cluster, so m_cluster stays valid.
    m_owned = std::move(Cluster);
}

// The body runs before m_owned is destroyed, so the cluster still exists while its members are
// closed. A newer stream may have taken over m_currentStream, and that entry must stay.
TFileClusterReadOnlyStream::~TFileClusterReadOnlyStream()
{
    CloseAll();
    if (m_cluster->m_currentStream == this)
        m_cluster->m_currentStream = nullptr;
}

void TFileClusterReadOnlyStream::Attach()
{
    m_cluster->m_currentStream = this;
}

void TFileClusterReadOnlyStream::CloseAll()
{
    for (int index : m_openOrder) {
        // The cluster may have lost members since the index was noted, and Atoms would throw on
        // such an index.
        if (index < m_cluster->Count())
            m_cluster->Atoms(index).Close();
    }
    m_openOrder.clear();
}

// Hands out a member with its file open and keeps the number of open files bounded. m_openOrder
// runs from the least to the most recently used: the index is taken out and put back at the end on
// each use, and a member that needs opening first pushes out those at the front until there is
// room. Access to a member's stream goes through here, as atom.Stream() may be null after such a
// close.
TFileAtom& TFileClusterReadOnlyStream::Member(int index)
{
    TFileAtom& atom = m_cluster->Atoms(index);
    const auto it = std::find(m_openOrder.begin(), m_openOrder.end(), index);
    if (it != m_openOrder.end())
        m_openOrder.erase(it);
    if (!atom.Stream()) {
        while (static_cast<int>(m_openOrder.size()) >= MaxOpenMembers) {
            const int oldest = m_openOrder.front();
            m_openOrder.erase(m_openOrder.begin());
            if (oldest < m_cluster->Count())
                m_cluster->Atoms(oldest).Close();
        }
        OpenMember(atom);
    }
    m_openOrder.push_back(index);
    return atom;
}

void TFileClusterReadOnlyStream::OpenMember(TFileAtom& atom)
{
    // Checked when the stream opened; a member changed since is refused alike.
    if (!atom.OpenRead())
        throw EStreamError(Refusal(atom));
}

void TFileClusterReadOnlyStream::Locate()
{
    const int count = m_cluster->Count();
    for (int i = 0; i < count; ++i) {
        // A member covers its offset up to, but not including, offset plus extent, so a position
        // on a border belongs to the later member. Subtracting instead of adding offset and extent
        // avoids overflow.
        const TFileAtom& atom = m_cluster->Atoms(i);
        if (atom.Cluster_offset() <= m_position &&
            m_position - atom.Cluster_offset() < atom.Extent()) {
            m_currentIndex = i;
            return;
        }
    }
    // A position at the very end or beyond falls to the last member, and Read or Write then
    // decides what is possible there.
    m_currentIndex = count > 0 ? count - 1 : 0;
}

int64_t TFileClusterReadOnlyStream::Seek(int64_t offset, SeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
        case SeekOrigin::Begin:
            base = 0;
            break;
        case SeekOrigin::Current:
            // Asking for the current position changes nothing, so the member search is skipped.
            if (offset == 0)
                return m_position;
            base = m_position;
            break;
        case SeekOrigin::End:
            base = m_size;
            break;
    }
    int64_t pos = 0;
    // Negative and overflowing results are refused, while positions past the end are allowed. With
    // a size of 1000, an offset of -100 from the end gives 900 and -1 from the beginning throws.
    // No file is opened or touched by a seek.
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0)
        throw EStreamError(QStringLiteral("Invalid stream position"));
    m_position = pos;
    Locate();
    return m_position;
}

int64_t TFileClusterReadOnlyStream::Read(void* buffer, int64_t count)
{
    const int members = m_cluster->Count();
    if (count < 1 || members == 0)
        return 0;
    auto* p = static_cast<char*>(buffer);
    int64_t total = 0;
    // The cluster can have fewer members now than when the index was set.
    m_currentIndex = std::clamp(m_currentIndex, 0, members - 1);
    while (count > 0) {
        TFileAtom& atom = m_cluster->Atoms(m_currentIndex);
        // For members of 1000 and 500 bytes, 20 bytes at position 990 take two reads: 10 bytes end
        // the first member, the next round finds nothing available and advances, and the last 10
        // come from the start of the second.
        const int64_t inMember = m_position - atom.Cluster_offset();
        const int64_t available = atom.FileSize() - inMember;
        if (inMember >= 0 && available > 0) {
            const int64_t wanted = std::min(count, available);
            TWFileStream& file = *Member(m_currentIndex).Stream();
            // The file's own position is not tracked between calls, and the member may just have
            // been reopened, so it is set before each read.
            file.Seek(inMember, SeekOrigin::Begin);
            const int64_t got = file.Read(p, wanted);
            if (got > 0) {
                total += got;
                p += got;
                count -= got;
                m_position += got;
            }
            // The member holds less than recorded: stop where its data ends.
            if (got < wanted)
                break;
            continue;
        }
        // Past the last member's data the loop ends with what was gathered, so the result can be
        // short, or 0 at the end.
        if (m_currentIndex >= members - 1)
            break;
        ++m_currentIndex;
    }
    return total;
}

// Answers 0 without an exception, so a caller has to look at the result to notice that nothing was
// written.
int64_t TFileClusterReadOnlyStream::Write(const void*, int64_t)
{
    return 0;
}

// ---------------------------------------------------------------------------
// TFileClusterRWStream

TFileClusterRWStream::TFileClusterRWStream(TFileCluster& Cluster)
    : TFileClusterReadOnlyStream(Cluster, WriterTag{})
{
    // Called from the writer's own constructor and not from the base: during base construction the
    // writer's OpenMember would not be reached yet, and Member would open for reading.
    Start();
}

TFileClusterRWStream::TFileClusterRWStream(std::unique_ptr<TFileCluster> Cluster)
    : TFileClusterReadOnlyStream(Required(Cluster), WriterTag{})
{
    m_owned = std::move(Cluster);
    Start();
}

void TFileClusterRWStream::Start()
{
    m_size = m_cluster->TotalSize();
    // The first member is created at once, so an unwritable folder shows now.
    if (m_cluster->Count() > 0)
        Member(0);
    m_currentIndex = 0;
    // Writing begins behind the data already recorded, so an existing set is appended to and an
    // empty one starts at 0.
    Seek(m_size, SeekOrigin::Begin);
}

void TFileClusterRWStream::OpenMember(TFileAtom& atom)
{
    if (!atom.OpenWrite())
        throw EFCreateError(QStringLiteral("Cannot create file %1").arg(atom.FileName()));
}

int64_t TFileClusterRWStream::Write(const void* buffer, int64_t count)
{
    if (count < 1)
        return 0;
    const int members = m_cluster->Count();
    // Data that does not fit must never look written: refuse before writing.
    const int64_t end = members > 0 ? m_cluster->Atoms(members - 1).Cluster_offset() +
                                          m_cluster->Atoms(members - 1).Extent()
                                    : 0;
    // Written as end - count so that a large count cannot overflow the sum. With two members of
    // extent 1000 starting at 0, end is 2000: 20 bytes at position 1990 are refused because 1990
    // exceeds 1980, and 10 bytes just fit.
    if (members == 0 || m_position > end - count)
        throw EWriteError(
            QStringLiteral("No room left for %1 bytes at position %2 of \"%3\"")
                .arg(count)
                .arg(m_position)
                .arg(members > 0 ? m_cluster->Atoms(members - 1).FileName() : m_cluster->Path()));

    const auto* p = static_cast<const char*>(buffer);
    int64_t total = 0;
    m_currentIndex = std::clamp(m_currentIndex, 0, members - 1);
    while (count > 0) {
        TFileAtom& atom = m_cluster->Atoms(m_currentIndex);
        const int64_t inMember = m_position - atom.Cluster_offset();
        // Room is measured by the extent, not the recorded size, so a member can grow into its
        // reserve before the next one is used.
        const int64_t room = atom.Extent() - inMember;
        if (inMember >= 0 && room > 0) {
            const int64_t n = std::min(count, room);
            TWFileStream& file = *Member(m_currentIndex).Stream();
            file.Seek(inMember, SeekOrigin::Begin);
            file.Write(p, n);  // all of it, or EWriteError
            total += n;
            p += n;
            count -= n;
            m_position += n;
            // Overwriting inside the data must not shrink the size: with 500 bytes recorded, 100
            // bytes at 200 leave 500, and at 450 they give 550. The field is set directly because
            // SetFileSize would also resize the file on disk.
            atom.m_fileSize = std::max(atom.m_fileSize, inMember + n);
            m_size = std::max(m_size, atom.Cluster_offset() + atom.m_fileSize);
            continue;
        }
        // The check at the top looks only at the end of the last member; a position before that
        // end which lies in no member's room is caught here.
        if (m_currentIndex >= members - 1)
            throw EWriteError(QStringLiteral("No room left at position %1 of \"%2\"")
                                  .arg(m_position)
                                  .arg(atom.FileName()));
        ++m_currentIndex;
    }
    return total;
}

void TFileClusterRWStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError(QStringLiteral("Invalid stream size"));
    const int members = m_cluster->Count();
    const int64_t end = members > 0 ? m_cluster->Atoms(members - 1).Cluster_offset() +
                                          m_cluster->Atoms(members - 1).Extent()
                                    : 0;
    if (newSize > end)
        throw EWriteError(
            QStringLiteral("No room left for %1 bytes in \"%2\"")
                .arg(newSize)
                .arg(members > 0 ? m_cluster->Atoms(members - 1).FileName() : m_cluster->Path()));
    for (int i = 0; i < members; ++i) {
        TFileAtom& atom = m_cluster->Atoms(i);
        // With two members of extent 1000 starting at 0, a new size of 1300 gives shares of 1000
        // and 300. A new size of 800 gives 800 and -200, and the second member is emptied.
        const int64_t share = std::min(newSize - atom.Cluster_offset(), atom.Extent());
        if (share > 0) {
            // Member opens or creates the file first, so SetFileSize has a stream to resize and
            // the disk follows the recorded size.
            Member(i).SetFileSize(share);
        } else if (atom.Stream() || WideFileExists(atom.FileName())) {
            // Keep the files in step with the logical size; members never
            // reached stay uncreated.
            Member(i).SetFileSize(0);
        } else {
            atom.m_fileSize = 0;
        }
    }
    m_size = newSize;
    // The position goes to the new end, as in TWFileStream::SetSize, and Locate brings the current
    // member in line with it.
    m_position = newSize;
    Locate();
}

}  // namespace kf
