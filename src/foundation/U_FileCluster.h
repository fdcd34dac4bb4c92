// Files as one logical byte stream: a file stream over a host path, the list
// of member files that make up a source or a VOB set, and the streams that
// read and write such a list as if it were one file.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/U_UnicodeUtils.h"  // open-mode words (fmCreate ...)
#include "platform/persistent.h"
#include "platform/stream.h"

namespace kf {

// A file opened by path. Mode is the open-mode word of the file functions:
// access in bits 0-1 (0 read, 1 write, 2 read and write), sharing in bits 4-7
// (accepted, no effect on Linux); fmCreate (0xFFFF) creates or truncates.
// Failures to open or create raise EFOpenError / EFCreateError; I/O errors
// raise EReadError / EWriteError with the system's reason.
class TWFileStream : public TStream {
public:
    // Rights must be 0 (anything else is a programming error: "Wrong rights").
    TWFileStream(const QString& FileName, uint16_t Mode, uint32_t Rights = 0);
    static std::unique_ptr<TWFileStream> CreateWide(const QString& FileName, uint16_t Mode);
    ~TWFileStream() override;

    TWFileStream(const TWFileStream&) = delete;
    TWFileStream& operator=(const TWFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    // Writes everything or raises EWriteError (a full disk never passes silently).
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override;
    // Sets the file's length and moves the position there.
    void SetSize(int64_t newSize) override;

    int Handle() const { return m_fd; }
    const QString& FileName() const { return m_fileName; }

private:
    QString m_fileName;
    int m_fd = -1;
};

class TFileCluster;
class TFileClusterReadOnlyStream;
class TFileClusterRWStream;

// One member file of a cluster and its place in the logical file. Members are
// items of their cluster, which stores them in the project file.
class TFileAtom : public TCollectionItem {
public:
    explicit TFileAtom(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    ~TFileAtom() override;

    // Stored properties.
    const QString& FileName() const { return m_fileName; }
    void SetFileName(const QString& value) { m_fileName = value; }
    int64_t Cluster_offset() const { return m_clusterOffset; }
    void SetCluster_offset(int64_t value) { m_clusterOffset = value; }
    int64_t FileSize() const { return m_fileSize; }
    // Raises Extent to the value; an open member's file takes that length.
    void SetFileSize(int64_t value);

    // Length the member occupies in the logical file (never below FileSize).
    int64_t Extent() const { return m_extent; }
    int64_t MeasuredSize() const { return m_measuredSize; }
    TWFileStream* Stream() const { return m_stream.get(); }

    // Opens read-only and answers whether the file still has its recorded size.
    bool OpenRead();
    // Opens read-write, creating the file (and its folder) when missing.
    bool OpenWrite();
    void Close();
    // Measures the file's present size into MeasuredSize; true when unchanged.
    bool CheckSize();

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TFileAtom"); }

protected:
    // Copies the stored properties and Extent, never the open stream.
    void AssignTo(TPersistent& dest) const override;

private:
    friend class TFileCluster;
    friend class TFileClusterReadOnlyStream;
    friend class TFileClusterRWStream;

    QString m_fileName;
    int64_t m_clusterOffset = 0;
    int64_t m_extent = 0;
    int64_t m_fileSize = 0;
    int64_t m_measuredSize = 0;
    std::unique_ptr<TWFileStream> m_stream;
};

// The ordered member files of one logical file.
class TFileCluster : public TCollection {
public:
    // Bytes reserved for each VOB file written by the conversion engine:
    // 1 GiB - 32 KiB, a whole number of 2048-byte sectors.
    static constexpr int64_t VobReserve = 0x3FFF8000;

    explicit TFileCluster(TPersistent* owner = nullptr) : TCollection(owner) {}
    ~TFileCluster() override;

    static std::unique_ptr<TFileCluster> CreateForIfo(const QString& IfoName, bool Menu);

    // Folder of the cluster, with a trailing "/" (the first member's folder
    // when none was set).
    QString Path() const;
    void SetPath(const QString& value);

    TFileAtom& Atoms(int Index) const;

    // Appends a member; Reserve -1 for files that are read, VobReserve for
    // VOB files that will be written.
    TFileAtom& AddFile(const QString& FileName, int64_t Reserve);

    void LoadFromFileName(const QString& FileName);
    void LoadFromList(const QStringList& List);
    void LoadSplitParts(const QString& FileName);
    void LoadVobParts(const QString& FileName);
    void LoadTitleSetVobs(const QString& IfoName, bool Menu);
    void PrepareTitleSetOutput(int32_t TitleSet, bool VideoManager);

    // Removes every member's file; true when none is left behind.
    bool DeleteFiles();
    int64_t TotalSize() const;

    // Members are copied with their Extent; Path as the source reports it.
    void Assign(const TPersistent& source) override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TFileCluster"); }

    // Streams over this cluster; the cluster must outlive them.
    std::unique_ptr<TFileClusterReadOnlyStream> OpenReadStream();
    std::unique_ptr<TFileClusterRWStream> OpenWriteStream();
    TFileClusterReadOnlyStream* CurrentStream() const { return m_currentStream; }

protected:
    TCollectionItem* CreateItem() override { return new TFileAtom(this); }

private:
    friend class TFileClusterReadOnlyStream;

    QString m_path;
    TFileClusterReadOnlyStream* m_currentStream = nullptr;
};

// Reads a cluster as one stream. Opening refuses with EStreamError
// "File "%s" missing or modified" when a member is gone or has another size
// than recorded; the same refusal comes from a read that reaches a member
// changed since. Only a few members are open at any time.
class TFileClusterReadOnlyStream : public TStream {
public:
    explicit TFileClusterReadOnlyStream(TFileCluster& Cluster);
    // The stream owns the cluster and frees it with itself.
    explicit TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> Cluster);
    ~TFileClusterReadOnlyStream() override;

    TFileClusterReadOnlyStream(const TFileClusterReadOnlyStream&) = delete;
    TFileClusterReadOnlyStream& operator=(const TFileClusterReadOnlyStream&) = delete;

    // Advances by what the members delivered and stops at a short read.
    int64_t Read(void* buffer, int64_t count) override;
    // A read stream takes nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    // A negative resulting position raises EStreamError.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return m_size; }

    TFileCluster& Cluster() const { return *m_cluster; }
    int CurrentIndex() const { return m_currentIndex; }

    // At most this many member files are open at once per stream.
    static constexpr int MaxOpenMembers = 4;

protected:
    struct WriterTag {};
    TFileClusterReadOnlyStream(TFileCluster& Cluster, WriterTag);

    // Opens member index for I/O when it is not open (raising on failure),
    // closing the least recently used member when too many are open.
    TFileAtom& Member(int index);
    virtual void OpenMember(TFileAtom& atom);
    void CloseAll();
    // Sets CurrentIndex to the member holding Position (else the last).
    void Locate();

    TFileCluster* m_cluster = nullptr;
    std::unique_ptr<TFileCluster> m_owned;
    int m_currentIndex = 0;
    int64_t m_size = 0;
    int64_t m_position = 0;

private:
    void Attach();
    std::vector<int> m_openOrder;  // most recently used last
};

// Writes a cluster: each member is filled up to its Extent, then the next
// member takes over; writing beyond the last member raises EWriteError.
class TFileClusterRWStream : public TFileClusterReadOnlyStream {
public:
    // Opens (creating when missing) the first member and positions at the
    // end of what the members hold.
    explicit TFileClusterRWStream(TFileCluster& Cluster);
    explicit TFileClusterRWStream(std::unique_ptr<TFileCluster> Cluster);

    int64_t Write(const void* buffer, int64_t count) override;
    // Gives each member its share of newSize; the position moves to the new end.
    void SetSize(int64_t newSize) override;

protected:
    void OpenMember(TFileAtom& atom) override;

private:
    void Start();
};

}  // namespace kf
