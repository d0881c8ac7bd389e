// The file store: a slot's files in the platform's save store, by save name. The file header and trailer, the
// compression of the desktop method, the backup kept before each write, and the reads that undo all of it. What it
// depends on (the store, the file save method, the backup setting, the user index) is given when it is made, so it
// runs without a subsystem or a world; UQVLObject makes one per call with its settings and forwards here. Nothing in
// it takes a lock: callers that share data with it hold theirs (a level save holds SaveLock around the write).
#pragma once

#include "Core/Array.h"
#include "Core/BufferArchive.h"
#include "Core/EngineVersion.h"
#include "Core/String.h"
#include "QVLObject.h"
#include "QVLPluginSettings.h"

#include <memory>

class FCompressingMemoryWriter;
class ISaveGameSystem;

class FQVLBodySource;

// A read file's bytes and what keeps them alive; records read in place share the owner. Source is set while the
// bytes are still being decompressed (only by StartReadFile): they are made as they are asked for.
struct FQVLFileBody
{
	std::shared_ptr<const void> Owner;
	const uint8* Data = nullptr;
	int64 Num = 0;
	std::shared_ptr<FQVLBodySource> Source;
	// Makes the rest of the bytes; false when the file does not decompress whole. True without a source.
	bool Finish();
};

class FQVLFileStore
{
public:
	struct FConfig
	{
		EFileSaveMethod Method = FM_Desktop;
		bool bAutoBackup = false;
		// The desktop store keeps a file per save name below the Saved folder; the validity test reads it there.
		bool bFilesOnDisk = true;
		int32 UserIndex = 0;
	};
	FQVLFileStore(ISaveGameSystem& InStore, const FConfig& InConfig) : Store(InStore), Config(InConfig) {}

	// Every "/"-separated component a valid name part and not empty: nothing can address a file outside the store.
	static bool IsSafeSaveName(const FString& SaveName);
	// The file of a save name on disk (desktop store layout).
	static FString FilePath(const FString& SaveName);
	// Desktop: the backup tree beside the first folder ("A/Level" → "A_bak0/Level"); else name + "_bak0".
	FString BackupName(const FString& SaveName) const;

	static void WriteHeader(FArchive& Ar);
	// Reads the header, or assumes Migrated for headerless data (position back at 0); sets the reader's versions.
	static FQVLFileVersions ReadHeader(FArchive& Ar, const FPackageFileVersion& Migrated);
	static FPackageFileVersion MigratedPackageVersion(EOldPackageEngine Engine);
	static FSaveVersionInfo MakeVersionInfo(uint32 SaveGameVersion);

	// Adds the trailer to a buffer holding header and body, compresses (desktop) and stores with backup.
	bool WriteBuffer(FBufferArchive& Buffer, const FString& SaveName, const FSaveVersionInfo& Trailer) const;
	bool CompressesFiles() const { return IsDesktop(); }
	// As WriteBuffer, for header and body written through Body into Bytes; a compressing Body has made most of the
	// desktop stream (into Compressed) while they were written.
	bool WriteBody(FCompressingMemoryWriter& Body, const TArray<uint8>& Bytes, const TArray<uint8>& Compressed,
	               const FString& SaveName, const FSaveVersionInfo& Trailer) const;
	// With bAutoBackup a valid stored file is copied to its backup first. A failed store leaves the file and the
	// backup as they were.
	bool WriteWithBackup(const TArray<uint8>& Bytes, const FString& SaveName) const;
	// At least 16 bytes whose first 16 are not all zero, and (on disk) a readable last 16.
	bool IsValidFile(const FString& SaveName) const;
	// The stored bytes of a save name, decompressed in the desktop method. False for a refused, missing or empty
	// file, or one that does not decompress.
	bool ReadFile(const FString& SaveName, TArray<uint8>& Raw) const;
	// The same bytes, decompressed into a buffer that is not zero-filled first and is reused from load to load once
	// nothing holds it (QVLBodyBuffer).
	bool ReadFile(const FString& SaveName, FQVLFileBody& Body) const;
	// The same, but a compressed file's bytes are decompressed as they are read (see FQVLFileBody::Source): its
	// reader takes each piece apart while it is in the cache. False for every file ReadFile refuses except one whose
	// damage lies in its compressed chunks; that is found by Finish (or a read that reaches it).
	bool StartReadFile(const FString& SaveName, FQVLFileBody& Body) const;

private:
	// For a safe name: makes a read-only stored file writable and adds the trailer to Ar; false on any error.
	bool AppendTrailer(FArchive& Ar, const FString& SaveName, const FSaveVersionInfo& Trailer) const;
	// Compresses Bytes as a byte array (count, then bytes) and stores the stream with backup.
	bool WriteCompressed(const TArray<uint8>& Bytes, const FString& SaveName) const;
	bool ReadStored(const FString& SaveName, TArray<uint8>& Stored) const;
	bool IsDesktop() const { return Config.Method == FM_Desktop; }

	ISaveGameSystem& Store;
	FConfig Config;
};
