// FSoftObjectPath: a reference to an object by path ("/Game/Dir/Asset.Asset:Sub"), loaded or not. Package and asset
// names compare as names, the sub-path as case-blind text.
#pragma once

#include "Core/Name.h"

class UObject;
class UClass;
class UScriptStruct;
template <typename T>
struct TStructBuilder;

struct FSoftObjectPath
{
	FName PackageName;
	FName AssetName;
	FString SubPathString;

	FSoftObjectPath() = default;
	FSoftObjectPath(const FString& Path) { SetPath(Path); }
	FSoftObjectPath(const char* Path) { SetPath(Path); }
	FSoftObjectPath(const UObject* Object);

	// Parses "/Pkg/Name.Asset:Sub/Path" (a path with only a package is allowed).
	void SetPath(const FString& Path);
	FString ToString() const;
	FString GetAssetPathString() const;
	FString GetLongPackageName() const { return PackageName.IsNone() ? FString() : PackageName.ToString(); }
	FString GetAssetName() const { return AssetName.IsNone() ? FString() : AssetName.ToString(); }
	bool IsNull() const { return PackageName.IsNone(); }
	bool IsValid() const { return !IsNull(); }
	void Reset() { *this = FSoftObjectPath(); }

	// The object when it is loaded (in memory), else null.
	UObject* ResolveObject() const;
	// Finds it, else loads it through the asset registry; null when it cannot be loaded.
	UObject* TryLoad() const;

	friend bool operator==(const FSoftObjectPath& A, const FSoftObjectPath& B)
	{
		return A.PackageName == B.PackageName && A.AssetName == B.AssetName && A.SubPathString == B.SubPathString;
	}
	friend uint32 GetTypeHash(const FSoftObjectPath& P)
	{
		return HashCombine(HashCombine(GetTypeHash(P.PackageName), GetTypeHash(P.AssetName)),
		                   GetTypeHash(P.SubPathString));
	}
};

// A soft path to a class; "is null" when there is no package.
struct FSoftClassPath : FSoftObjectPath
{
	using FSoftObjectPath::FSoftObjectPath;
	FSoftClassPath() = default;
	FSoftClassPath(const UClass* Class);

	UClass* ResolveClass() const;
	// Finds or loads the class; null when missing or not derived from T.
	template <typename T>
	UClass* TryLoadClass() const
	{
		UClass* Class = TryLoadClassBase();
		return Class && IsClassChildOf(Class, T::StaticClass()) ? Class : nullptr;
	}

private:
	UClass* TryLoadClassBase() const;
	static bool IsClassChildOf(const UClass* Class, const UClass* Base);
};

// Config text is the bare path.
void ExportStructText(const FSoftObjectPath& Value, FString& Out);
bool ImportStructText(FSoftObjectPath& Value, const char*& Buffer);
void ExportStructText(const FSoftClassPath& Value, FString& Out);
bool ImportStructText(FSoftClassPath& Value, const char*& Buffer);

// Reflected as structs (defined in the object module).
UScriptStruct* StaticStructOf(const FSoftObjectPath*);
UScriptStruct* StaticStructOf(const FSoftClassPath*);
