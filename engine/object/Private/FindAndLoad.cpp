/*
 * Turns text paths into objects, running a registered loader when nothing is found, and implements
 * the weak and soft references. Text is normalised, then looked up part by part in the name hash;
 * a bare name tries the class lookup and then a scan of the object table. The loading functions
 * check the class only after the object is found. A soft path stores package, asset and sub-path
 * apart and joins them into text again to be resolved. Weak pointers do without names and compare
 * a table slot's serial number.
 */
#include "ObjectInternals.h"
#include "UObject/AssetRegistry.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Package.h"
#include "UObject/PropertyTypes.h"
#include "UObject/WeakObjectPtr.h"

#include "Core/Log.h"

DEFINE_LOG_CATEGORY_STATIC(LogObject, Log, All)

using namespace UE::Object::Private;

namespace
{
// "Class'/Game/X.X'" -> "/Game/X.X"; surrounding spaces and quotes go too.
FString NormalizePath(const FString& Path)
{
	// For "Class'/Game/X.X'" the first quote is at 5 and the length is 16, so the cut keeps Mid(6,
	// 9), which is "/Game/X.X".
	FString Result = Path.TrimStartAndEnd();
	int32 Quote = INDEX_NONE;
	if (Result.FindChar('\'', Quote) && Result.EndsWith("'") && Quote < Result.Len() - 1)
		Result = Result.Mid(Quote + 1, Result.Len() - Quote - 2);
	if (Result.Len() >= 2 && Result[0] == '"' && Result[Result.Len() - 1] == '"')
		Result = Result.Mid(1, Result.Len() - 2);
	return Result;
}

bool MatchesClass(const UObject* Object, const UClass* Class, bool bExactClass)
{
	return !Class || (bExactClass ? Object->GetClass() == Class : Object->IsA(Class));
}

// Walks "A.B:C" below Outer.
UObject* FindRelative(UObject* Outer, std::string_view Rest)
{
	// Both separators mean the same here: each part is looked up directly under the object found
	// before it. Empty text returns Outer itself, and a missing part ends the walk with null.
	UObject* Current = Outer;
	while (Current && !Rest.empty())
	{
		const size_t Sep = Rest.find_first_of(".:");
		const std::string_view Part = Rest.substr(0, Sep);
		Current = GetNameHash().Find(Current, FName(Part));
		Rest = Sep == std::string_view::npos ? std::string_view() : Rest.substr(Sep + 1);
	}
	return Current;
}

struct FAssets
{
	std::mutex Mutex;
	TMap<FString, FAssetRegistry::FLoader> Loaders;
};
FAssets& Assets()
{
	static FAssets* A = new FAssets();
	return *A;
}
} // namespace

UObject* StaticFindObjectFast(UClass* Class, UObject* Outer, FName Name, bool bExactClass)
{
	UObject* Object = GetNameHash().Find(Outer, Name);
	return Object && MatchesClass(Object, Class, bExactClass) ? Object : nullptr;
}

UObject* StaticFindObject(UClass* Class, UObject* Outer, const FString& InPath, bool bExactClass)
{
	const FString Path = NormalizePath(InPath);
	// "None" is the text ExportStructText writes for a null path, so it means no object here too.
	if (Path.IsEmpty() || Path == "None")
		return nullptr;
	UObject* Found = nullptr;
	if (Outer)
		Found = FindRelative(Outer, Path.View());
	else if (Path[0] == '/')
	{
		// "/Game/M.W:L.A" is looked up as the outerless package "/Game/M", then as W, L and A,
		// each inside the one before. Without a dot the package itself is the result.
		const std::string_view View = Path.View();
		const size_t Dot = View.find('.');
		Found = GetNameHash().Find(nullptr, FName(View.substr(0, Dot)));
		if (Found && Dot != std::string_view::npos)
			Found = FindRelative(Found, View.substr(Dot + 1));
	}
	else
	{
		// A bare name has no outer to start from. When a class could be wanted, the short-name
		// lookup is tried first; only if nothing was found are all objects compared.
		const FName Name(Path);
		if (!Class || Class->IsChildOf(UClass::StaticClass()))
			Found = FindClassByShortName(Name);
		if (!Found)
		{
			FGCScopeGuard Guard;
			GetObjectArray().ForEachObject(
			    [&](UObject* Object)
			    {
				    if (!Found && Object->GetFName() == Name && MatchesClass(Object, Class, bExactClass) &&
				        !Object->IsUnreachable())
					    Found = Object;
			    });
		}
	}
	// The path walks ignore the class, so it is tested here. An object the collector has flagged
	// unreachable counts as not found.
	return Found && MatchesClass(Found, Class, bExactClass) && !Found->IsUnreachable() ? Found : nullptr;
}

UObject* StaticLoadObject(UClass* Class, UObject* Outer, const FString& InPath)
{
	const FString Path = NormalizePath(InPath);
	// Searched without the class, so that an existing object of the wrong class gets its own
	// warning below and is not loaded again.
	UObject* Object = StaticFindObject(nullptr, Outer, Path);
	if (!Object && !Outer)
	{
		// Loaders are keyed by full path, so a search relative to an Outer never loads.
		UObject* Loaded = FAssetRegistry::LoadAsset(Path);
		// The path may name an object inside the asset, so it is searched again once the loader
		// has run; the loader's own result is used only if that search fails.
		Object = Loaded ? StaticFindObject(nullptr, nullptr, Path) : nullptr;
		if (!Object)
			Object = Loaded;
	}
	if (!Object)
	{
		UE_LOG(LogObject, Warning, "Failed to find or load \"%s\"", *Path);
		return nullptr;
	}
	if (Class && !Object->IsA(Class))
	{
		UE_LOG(LogObject, Warning, "\"%s\" is not a %s", *Path, *Class->GetName());
		return nullptr;
	}
	return Object;
}

UClass* StaticLoadClass(UClass* Base, UObject* Outer, const FString& Path)
{
	UClass* Class = Cast<UClass>(StaticLoadObject(UClass::StaticClass(), Outer, Path));
	if (Class && Base && !Class->IsChildOf(Base))
	{
		UE_LOG(LogObject, Warning, "\"%s\" is not derived from %s", *Path, *Base->GetName());
		return nullptr;
	}
	return Class;
}

UClass* FindClassByName(const FString& NameOrPath)
{
	const FString Path = NormalizePath(NameOrPath);
	if (!Path.IsEmpty() && Path[0] == '/')
		return Cast<UClass>(StaticFindObject(UClass::StaticClass(), nullptr, Path));
	return FindClassByShortName(FName(Path));
}

void FAssetRegistry::RegisterAsset(const FString& Path, FLoader Loader)
{
	std::lock_guard Lock(Assets().Mutex);
	Assets().Loaders.Add(NormalizePath(Path), std::move(Loader));
}

void FAssetRegistry::UnregisterAsset(const FString& Path)
{
	std::lock_guard Lock(Assets().Mutex);
	Assets().Loaders.Remove(NormalizePath(Path));
}

bool FAssetRegistry::IsRegistered(const FString& Path)
{
	std::lock_guard Lock(Assets().Mutex);
	return Assets().Loaders.Contains(NormalizePath(Path));
}

UObject* FAssetRegistry::LoadAsset(const FString& Path)
{
	// Copied out so that the loader runs after the mutex is released: a loader that loads or
	// registers another asset would otherwise deadlock.
	FLoader Loader;
	{
		std::lock_guard Lock(Assets().Mutex);
		const FString Key = NormalizePath(Path);
		const FLoader* Found = Assets().Loaders.Find(Key);
		if (!Found)
		{
			// An object inside an asset loads with the asset: try the asset's own path.
			int32 Colon = INDEX_NONE;
			// "/Game/M.W:L.A" is cut at its colon to "/Game/M.W".
			if (Key.FindChar(':', Colon))
				Found = Assets().Loaders.Find(Key.Left(Colon));
		}
		if (!Found)
			return nullptr;
		Loader = *Found;
	}
	return Loader ? Loader(Path) : nullptr;
}

void FAssetRegistry::ClearForTests()
{
	std::lock_guard Lock(Assets().Mutex);
	Assets().Loaders.Empty();
}

// Weak pointers

FWeakObjectPtr& FWeakObjectPtr::operator=(const UObject* Object)
{
	if (Object)
	{
		ObjectIndex = Object->GetUniqueID();
		FObjectItem* Item = GetObjectArray().GetItem(ObjectIndex);
		// Serial 0 stands for null, so an object without a table slot makes a null pointer.
		ObjectSerialNumber = Item ? Item->Serial.load(std::memory_order_acquire) : 0;
	}
	else
		Reset();
	return *this;
}

UObject* FWeakObjectPtr::GetEvenIfUnreachable() const
{
	if (ObjectSerialNumber == 0)
		return nullptr;
	FObjectItem* Item = GetObjectArray().GetItem(ObjectIndex);
	// A pointer to slot 7 with serial 3 is dead once the slot carries serial 4. The serial is read
	// on both sides of the object load, since the slot can change hands between the reads.
	if (!Item || Item->Serial.load(std::memory_order_acquire) != ObjectSerialNumber)
		return nullptr;
	UObject* Object = Item->Object.load(std::memory_order_acquire);
	// A slot reused in between has a new serial.
	if (Item->Serial.load(std::memory_order_acquire) != ObjectSerialNumber)
		return nullptr;
	return Object;
}

// Stricter than the call it builds on: an object marked as garbage, or found unreachable by a
// collection, may still be in memory but reads as null here.
UObject* FWeakObjectPtr::Get() const
{
	UObject* Object = GetEvenIfUnreachable();
	return Object && !Object->HasAnyInternalFlags(EInternalObjectFlags::Unreachable | EInternalObjectFlags::Garbage)
	           ? Object
	           : nullptr;
}

// Soft paths

namespace
{
bool IsPathSpace(char C)
{
	return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\v' || C == '\f';
}

// The parsed path of one outer, remembered per thread with the chain it was made from (object, name and class at
// every step: all that a path depends on), so a renamed or replaced outer is parsed again.
struct FOuterPath
{
	// The pointers are compared but not followed, so the cache need not keep the objects alive.
	// Name and class are compared too, because a new object can take a freed one's address.
	struct FStep
	{
		const UObject* Object = nullptr;
		FName Name;
		const UClass* Class = nullptr;
	};
	TArray<FStep> Chain;
	FSoftObjectPath Path;
	// Whether ".Name" added to the outer's path text parses as the outer's parts with ".Name" added to the sub-path:
	// the text is the same once trimmed and unquoted, and it has an asset and a sub-path.
	bool bExtends = false;

	bool Matches(const UObject* Outer) const
	{
		int32 I = 0;
		for (const UObject* O = Outer; O; O = O->GetOuter(), ++I)
			if (I >= Chain.Num() || Chain[I].Object != O || Chain[I].Name != O->GetFName() ||
			    Chain[I].Class != O->GetClass())
				return false;
		return I == Chain.Num();
	}
	void Make(const UObject* Outer)
	{
		Chain.Reset();
		for (const UObject* O = Outer; O; O = O->GetOuter())
			Chain.Add({O, O->GetFName(), O->GetClass()});
		const FString Text = Outer->GetPathName();
		const std::string_view View = Text.View();
		const size_t Dot = View.find('.');
		// "/Game/M.W:L" qualifies: its first dot is at 7 and a colon follows at 9. "/Game/M.W"
		// does not, as ".Name" would become part of the asset name.
		bExtends = !View.empty() && !IsPathSpace(View.front()) && !IsPathSpace(View.back()) &&
		           View.find_first_of("'\"") == std::string_view::npos && Dot != std::string_view::npos &&
		           View.find(':', Dot + 1) != std::string_view::npos;
		Path.SetPath(Text);
	}
};
} // namespace

FSoftObjectPath::FSoftObjectPath(const UObject* Object)
{
	if (!Object)
		return;
	// Most paths made are of objects in a level (actors): the level's parts are parsed once, not the whole text of
	// every actor's path. Only where the joined text parses to the same parts; anything else takes the whole text.
	const UObject* Outer = Object->GetOuter();
	const UObject* OuterOuter = Outer ? Outer->GetOuter() : nullptr;
	// GetPathName puts a colon before an object whose outer sits directly in a package. The
	// shortcut below adds a dot, so it applies only to objects at least one level deeper.
	if (OuterOuter && !Outer->IsA(UPackage::StaticClass()) && !OuterOuter->IsA(UPackage::StaticClass()))
	{
		const FString Name = Object->GetName();
		// An empty name leaves the joining dot as the last character of the text. A trailing space
		// or quote takes the long way, because NormalizePath may cut it.
		const char Last = Name.IsEmpty() ? '.' : Name.View().back();
		if (!IsPathSpace(Last) && Last != '\'' && Last != '"')
		{
			thread_local FOuterPath Cached;
			if (!Cached.Matches(Outer))
				Cached.Make(Outer);
			if (Cached.bExtends)
			{
				// Outer "/Game/M.W:L" and name A give package "/Game/M", asset W and sub-path
				// "L.A".
				PackageName = Cached.Path.PackageName;
				AssetName = Cached.Path.AssetName;
				SubPathString = Cached.Path.SubPathString;
				SubPathString += '.';
				SubPathString += Name;
				return;
			}
		}
	}
	SetPath(Object->GetPathName());
}

void FSoftObjectPath::SetPath(const FString& InPath)
{
	*this = FSoftObjectPath();
	const FString Path = NormalizePath(InPath);
	if (Path.IsEmpty() || Path == "None")
		return;
	// "/Game/M.W:L.A" splits at the first dot into "/Game/M" and "W:L.A", then at the colon into W
	// and "L.A". Without a dot the whole text is the package name.
	FString Package = Path, Rest;
	if (Path.Split(".", &Package, &Rest, ESearchCase::CaseSensitive))
	{
		FString Asset = Rest, Sub;
		if (Rest.Split(":", &Asset, &Sub, ESearchCase::CaseSensitive))
			SubPathString = Sub;
		AssetName = FName(Asset);
	}
	PackageName = FName(Package);
}

FString FSoftObjectPath::GetAssetPathString() const
{
	if (IsNull())
		return FString();
	FString Result = PackageName.ToString();
	if (!AssetName.IsNone())
		Result += FString(".") + AssetName.ToString();
	return Result;
}

FString FSoftObjectPath::ToString() const
{
	FString Result = GetAssetPathString();
	if (!SubPathString.IsEmpty())
		Result += FString(":") + SubPathString;
	return Result;
}

UObject* FSoftObjectPath::ResolveObject() const
{
	// Searches anew on each call and never loads; TryLoad is the one that may run a loader.
	return IsNull() ? nullptr : StaticFindObject(nullptr, nullptr, ToString());
}

UObject* FSoftObjectPath::TryLoad() const
{
	return IsNull() ? nullptr : StaticLoadObject(UObject::StaticClass(), nullptr, ToString());
}

FSoftClassPath::FSoftClassPath(const UClass* Class) : FSoftObjectPath(static_cast<const UObject*>(Class)) {}

UClass* FSoftClassPath::ResolveClass() const
{
	return Cast<UClass>(ResolveObject());
}

UClass* FSoftClassPath::TryLoadClassBase() const
{
	return Cast<UClass>(TryLoad());
}

bool FSoftClassPath::IsClassChildOf(const UClass* Class, const UClass* Base)
{
	return Class->IsChildOf(Base);
}

void ExportStructText(const FSoftObjectPath& Value, FString& Out)
{
	// SetPath reads this word back as a null path.
	Out += Value.IsNull() ? FString("None") : Value.ToString();
}

bool ImportStructText(FSoftObjectPath& Value, const char*& Buffer)
{
	FString Token;
	if (!UE::Object::PropertyText::ReadToken(Buffer, Token))
		return false;
	Value.SetPath(Token);
	return true;
}

void ExportStructText(const FSoftClassPath& Value, FString& Out)
{
	// The cast selects the base overload; without it this function would call itself without end.
	ExportStructText(static_cast<const FSoftObjectPath&>(Value), Out);
}

bool ImportStructText(FSoftClassPath& Value, const char*& Buffer)
{
	return ImportStructText(static_cast<FSoftObjectPath&>(Value), Buffer);
}

void ExportStructText(const FGuid& Value, FString& Out)
{
	Out += Value.ToString();
}

bool ImportStructText(FGuid& Value, const char*& Buffer)
{
	FString Token;
	return UE::Object::PropertyText::ReadToken(Buffer, Token) && FGuid::Parse(Token, Value);
}

void RegisterStructMembers(TStructBuilder<FSoftObjectPath>& B)
{
	B.Property("PackageName", &FSoftObjectPath::PackageName);
	B.Property("AssetName", &FSoftObjectPath::AssetName);
	B.Property("SubPathString", &FSoftObjectPath::SubPathString);
}

void RegisterStructMembers(TStructBuilder<FSoftClassPath>& B)
{
	B.Super<FSoftObjectPath>();
}

void RegisterStructMembers(TStructBuilder<FGuid>& B)
{
	B.Property("A", &FGuid::A);
	B.Property("B", &FGuid::B);
	B.Property("C", &FGuid::C);
	B.Property("D", &FGuid::D);
}

// Tagged streams: a soft path is its package name and asset name as names, then its sub-path; a guid its four words.
static void SerializeNativeStruct(FArchive& Ar, FSoftObjectPath& Path)
{
	// A copy goes through the archive, so saving leaves Path alone, and a failed load or one
	// without a package yields an empty path and not half of one.
	FSoftObjectPath Copy = Path;
	Ar << Copy.PackageName << Copy.AssetName << Copy.SubPathString;
	if (Ar.IsLoading())
		Path = Ar.IsError() || Copy.PackageName.IsNone() ? FSoftObjectPath() : Copy;
}
// The pointer only selects the overload by type; it is not read.
static constexpr int32 NativeStructMinBytes(const FSoftObjectPath*)
{
	return 12;
}
static void SerializeNativeStruct(FArchive& Ar, FSoftClassPath& Path)
{
	SerializeNativeStruct(Ar, static_cast<FSoftObjectPath&>(Path));
}
static constexpr int32 NativeStructMinBytes(const FSoftClassPath*)
{
	return 12;
}
static void SerializeNativeStruct(FArchive& Ar, FGuid& Guid)
{
	Ar << Guid;
}
static constexpr int32 NativeStructMinBytes(const FGuid*)
{
	return 16;
}

IMPLEMENT_STRUCT(FSoftObjectPath, CoreUObject)
IMPLEMENT_STRUCT(FSoftClassPath, CoreUObject)
IMPLEMENT_STRUCT(FGuid, CoreUObject)
