#include "QVLFileStore.h"
#include "QVLBodyBuffer.h"
#include "QVLSaveNameRules.h"

#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"
#include "Core/CompressingMemoryWriter.h"
#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "Core/PlatformFile.h"
#include "Framework/SaveGameSystem.h"

namespace
{
constexpr int32 SaveFileMagic = 0x53415647; // "GVAS"
constexpr const char* PluginVersion = "170";

// The cheap validity test on stored bytes: at least 16 bytes, and the first 16 not all zero.
bool LooksLikeSaveFile(const uint8* First16, int64 Size)
{
	if (Size < 16)
		return false;
	for (int32 I = 0; I < 16; ++I)
		if (First16[I] != 0)
			return true;
	return false;
}
} // namespace

bool FQVLFileStore::IsSafeSaveName(const FString& SaveName)
{
	TArray<FString> Parts;
	SaveName.ParseIntoArray(Parts, "/", false);
	if (Parts.IsEmpty())
		return false;
	for (const FString& Part : Parts)
		if (Part.IsEmpty() || !QVLSaveNameRules::IsValidNamePart(Part))
			return false;
	return true;
}

FString FQVLFileStore::FilePath(const FString& SaveName)
{
	return FPaths::ProjectSavedDir() + "SaveGames/" + SaveName + ".sav";
}

FString FQVLFileStore::BackupName(const FString& SaveName) const
{
	int32 Slash = INDEX_NONE;
	if (!IsDesktop() || !SaveName.FindChar('/', Slash))
		return SaveName + "_bak0";
	return SaveName.Left(Slash) + "_bak0" + SaveName.Mid(Slash);
}

void FQVLFileStore::WriteHeader(FArchive& Ar)
{
	int32 Magic = SaveFileMagic;
	FPackageFileVersion Package = FPackageFileVersion::Current();
	FEngineVersion Engine = FEngineVersion::Current();
	Ar << Magic << Package << Engine;
}

FQVLFileVersions FQVLFileStore::ReadHeader(FArchive& Ar, const FPackageFileVersion& Migrated)
{
	FQVLFileVersions Versions;
	int32 Magic = 0;
	Ar << Magic;
	if (Magic == SaveFileMagic)
		Ar << Versions.Package << Versions.Engine;
	else
	{
		// Data older than the header starts at its first byte.
		Ar.Seek(0);
		Versions.Package = Migrated;
		Versions.Engine = FEngineVersion();
	}
	Ar.SetUEVer(Versions.Package);
	Ar.SetEngineVer(Versions.Engine);
	return Versions;
}

FPackageFileVersion FQVLFileStore::MigratedPackageVersion(EOldPackageEngine Engine)
{
	switch (Engine)
	{
	case EN_UE40:
		return {555, 555};
	case EN_UE54:
		return {1012, 1012};
	case EN_UE50:
	default:
		return {1009, 1009};
	}
}

FSaveVersionInfo FQVLFileStore::MakeVersionInfo(uint32 SaveGameVersion)
{
	FSaveVersionInfo Info;
	Info.PluginVersion = FString("QVL_") + PluginVersion;
	// Signed on purpose: the version check compares against this very string.
	Info.GameVersion = "SAVEGAME_" + FString::FromInt(int32(SaveGameVersion));
	return Info;
}

bool FQVLFileStore::AppendTrailer(FArchive& Ar, const FString& SaveName, const FSaveVersionInfo& Trailer) const
{
	if (!IsSafeSaveName(SaveName) || Ar.IsError())
		return false;
	const FString Path = FilePath(SaveName);
	if (IFileManager::Get().IsReadOnly(Path))
		IPlatformFile::GetPlatformPhysical().SetReadOnly(Path, false);

	FSaveVersionInfo Info = Trailer;
	Ar << Info.PluginVersion << Info.GameVersion;
	return !Ar.IsError();
}

bool FQVLFileStore::WriteCompressed(const TArray<uint8>& Bytes, const FString& SaveName) const
{
	// Reused from the thread's last save; the store copies what it keeps.
	thread_local TArray<uint8> Compressed;
	{
		FArchiveSaveCompressedProxy Compressor(Compressed, NAME_Oodle, COMPRESS_NoFlags);
		if (Compressor.IsError())
			return false;
		Compressor << const_cast<TArray<uint8>&>(Bytes);
		Compressor.Flush();
		if (Compressor.IsError())
			return false;
	}
	if (Compressed.IsEmpty())
		return false;
	return WriteWithBackup(Compressed, SaveName);
}

bool FQVLFileStore::WriteBuffer(FBufferArchive& Buffer, const FString& SaveName, const FSaveVersionInfo& Trailer) const
{
	if (!AppendTrailer(Buffer, SaveName, Trailer))
		return false;
	return IsDesktop() ? WriteCompressed(Buffer, SaveName) : WriteWithBackup(Buffer, SaveName);
}

bool FQVLFileStore::WriteBody(FCompressingMemoryWriter& Body, const TArray<uint8>& Bytes,
                              const TArray<uint8>& Compressed, const FString& SaveName,
                              const FSaveVersionInfo& Trailer) const
{
	if (!AppendTrailer(Body, SaveName, Trailer))
		return false;
	// Bytes holds exactly the body from here.
	Body.Close();
	if (!IsDesktop())
		return WriteWithBackup(Bytes, SaveName);
	// The same stream WriteCompressed makes of the bytes; most of it was made while they were written.
	if (Body.IsCompressing())
		return Body.Finish() && !Compressed.IsEmpty() && WriteWithBackup(Compressed, SaveName);
	// A writer made while another method was set.
	return WriteCompressed(Bytes, SaveName);
}

bool FQVLFileStore::WriteWithBackup(const TArray<uint8>& Bytes, const FString& SaveName) const
{
	if (!IsSafeSaveName(SaveName))
		return false;
	const int32 UserIndex = Config.UserIndex;
	FString Backup;
	TArray<uint8> PreviousBackup;
	bool bHadBackup = false;
	bool bBackupWritten = false;
	if (Config.bAutoBackup && Store.DoesSaveGameExist(SaveName, UserIndex) && IsValidFile(SaveName))
	{
		TArray<uint8> Old;
		if (Store.DoesSaveGameExist(SaveName, UserIndex) && Store.LoadGame(false, SaveName, UserIndex, Old) &&
		    Old.Num() > 0)
		{
			Backup = BackupName(SaveName);
			bHadBackup =
			    Store.DoesSaveGameExist(Backup, UserIndex) && Store.LoadGame(false, Backup, UserIndex, PreviousBackup);
			bBackupWritten = Store.SaveGame(false, Backup, UserIndex, Old);
		}
	}
	if (Store.SaveGame(false, SaveName, UserIndex, Bytes))
		return true;
	// The file kept its old bytes; put the backup back as well, so a failed write changes nothing.
	if (bBackupWritten)
	{
		if (bHadBackup)
			Store.SaveGame(false, Backup, UserIndex, PreviousBackup);
		else
			Store.DeleteGame(false, Backup, UserIndex);
	}
	return false;
}

bool FQVLFileStore::IsValidFile(const FString& SaveName) const
{
	if (!IsSafeSaveName(SaveName))
		return false;
	// Other stores keep no files below the Saved folder: the same test runs on the bytes they hold.
	if (!Config.bFilesOnDisk)
	{
		TArray<uint8> Bytes;
		return Store.LoadGame(false, SaveName, Config.UserIndex, Bytes) &&
		       LooksLikeSaveFile(Bytes.GetData(), Bytes.Num());
	}
	const FString Path = FilePath(SaveName);
	if (!FPaths::FileExists(Path))
		return false;
	std::unique_ptr<FArchive> Reader = IFileManager::Get().CreateFileReader(Path);
	if (!Reader)
		return false;
	const int64 Size = Reader->TotalSize();
	if (Size <= 0)
		return false;
	uint8 Head[16] = {};
	uint8 Tail[16] = {};
	Reader->Serialize(Head, 16);
	if (Reader->IsError() || !LooksLikeSaveFile(Head, Size))
		return false;
	Reader->Seek(Size - 16);
	Reader->Serialize(Tail, 16);
	return !Reader->IsError() && Reader->Tell() <= Size;
}

bool FQVLFileStore::ReadStored(const FString& SaveName, TArray<uint8>& Stored) const
{
	return IsSafeSaveName(SaveName) && Store.DoesSaveGameExist(SaveName, Config.UserIndex) &&
	       Store.LoadGame(false, SaveName, Config.UserIndex, Stored) && !Stored.IsEmpty();
}

bool FQVLFileStore::ReadFile(const FString& SaveName, TArray<uint8>& Raw) const
{
	TArray<uint8> Stored;
	if (!ReadStored(SaveName, Stored))
		return false;
	if (!IsDesktop())
	{
		Raw = std::move(Stored);
		return true;
	}
	FArchiveLoadCompressedProxy Decompressor(Stored, NAME_Oodle, COMPRESS_NoFlags);
	if (Decompressor.IsError())
		return false;
	Decompressor << Raw;
	return !Decompressor.IsError();
}

namespace
{
// A compressed file's body, decompressed into its buffer a few whole chunks at a time as it is asked for.
class FDecompressingSource final : public FQVLBodySource
{
public:
	explicit FDecompressingSource(TArray<uint8>&& InStored)
	    : Stored(std::move(InStored)), Decompressor(Stored, NAME_Oodle, COMPRESS_NoFlags)
	{
	}

	// False when the stream's framing or the body's count is damaged.
	bool Open()
	{
		if (Decompressor.IsError())
			return false;
		// The form of a byte array: its count (bounded by what decompresses), then its bytes.
		int32 Count = 0;
		if (!Decompressor.SerializeCount(Count, TArchiveMinSize<uint8>::Value))
			return false;
		Num = Count;
		Start = Decompressor.Tell();
		Buffer = QVLBodyBuffer::Make(Num);
		return true;
	}

	int64 MakeReady(int64 Wanted) override
	{
		if (Wanted <= Ready || Decompressor.IsError())
			return Ready;
		// Up to the end of the chunk that holds the last byte wanted, and at least a few chunks: each piece is
		// decompressed in place and is still in the cache when it is read.
		constexpr int64 Piece = 256 << 10;
		const int64 Until = std::max(std::min(Wanted, Num), std::min(Ready + Piece, Num));
		const int64 End = std::min(Decompressor.ChunkEndAfter(Start + Until - 1) - Start, Num);
		Decompressor.Serialize(Buffer.get() + Ready, End - Ready);
		if (Decompressor.IsError())
			return Ready;
		Ready = End;
		return Ready;
	}

	TArray<uint8> Stored;
	FArchiveLoadCompressedProxy Decompressor;
	std::shared_ptr<uint8> Buffer;
	int64 Num = 0;
	// The position of the body's first byte in the decompressed stream.
	int64 Start = 0;
	int64 Ready = 0;
};
} // namespace

bool FQVLFileBody::Finish()
{
	return !Source || Source->MakeReady(Num) == Num;
}

bool FQVLFileStore::ReadFile(const FString& SaveName, FQVLFileBody& Body) const
{
	if (!StartReadFile(SaveName, Body))
		return false;
	const bool bWhole = Body.Finish();
	Body.Source.reset();
	if (!bWhole)
		Body = FQVLFileBody();
	return bWhole;
}

bool FQVLFileStore::StartReadFile(const FString& SaveName, FQVLFileBody& Body) const
{
	Body = FQVLFileBody();
	TArray<uint8> Stored;
	if (!ReadStored(SaveName, Stored))
		return false;
	if (!IsDesktop())
	{
		auto Owned = std::make_shared<const TArray<uint8>>(std::move(Stored));
		Body = {Owned, Owned->GetData(), Owned->Num(), nullptr};
		return true;
	}
	auto Source = std::make_shared<FDecompressingSource>(std::move(Stored));
	if (!Source->Open())
		return false;
	Body = {Source->Buffer, Source->Buffer.get(), Source->Num, Source};
	return true;
}
