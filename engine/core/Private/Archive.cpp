#include "Core/Archive.h"
#include "Core/CustomVersion.h"

FArchive::FArchive() = default;

FArchive& FArchive::operator<<(FName& Name)
{
	// Plain archives carry a name as its text, number suffix included.
	FString Text = IsLoading() ? FString() : (Name.IsNone() ? FString("None") : Name.ToString());
	*this << Text;
	if (IsLoading())
		Name = IsError() ? FName() : FName(Text);
	return *this;
}

FArchive& FArchive::operator<<(UObject*& Object)
{
	// An archive that does not know how to store objects cannot carry them.
	if (IsLoading())
		Object = nullptr;
	return *this;
}

int64 FArchive::RemainingBytes()
{
	const int64 Left = TotalSize() - Tell();
	return Left < 0 ? 0 : Left;
}

bool FArchive::SerializeCount(int32& Count, int64 MinElementSize)
{
	*this << Count;
	if (!IsLoading())
		return true;
	if (IsError() || Count < 0 || (Count > 0 && int64(Count) * MinElementSize > RemainingBytes()))
	{
		SetError();
		Count = 0;
		return false;
	}
	return true;
}

void FArchive::UsingCustomVersion(const FGuid& Key)
{
	if (IsLoading())
		return; // a loading archive keeps what the data said
	for (const FCustomVersion& V : State->CustomVersions)
		if (V.Key == Key)
			return;
	const FCustomVersion* Registered = FCustomVersionRegistry::Find(Key);
	State->CustomVersions.Add(FCustomVersion{Key, Registered ? Registered->Version : 0,
		Registered ? Registered->FriendlyName : FName()});
}

int32 FArchive::CustomVer(const FGuid& Key) const
{
	for (const FCustomVersion& V : State->CustomVersions)
		if (V.Key == Key)
			return V.Version;
	return -1;
}

void FArchive::SetCustomVersion(const FGuid& Key, int32 Version, FName FriendlyName)
{
	for (FCustomVersion& V : State->CustomVersions)
		if (V.Key == Key)
		{
			V.Version = Version;
			if (!FriendlyName.IsNone())
				V.FriendlyName = FriendlyName;
			return;
		}
	State->CustomVersions.Add(FCustomVersion{Key, Version, FriendlyName});
}

FArchive& operator<<(FArchive& Ar, bool& Value)
{
	uint32 Word = Value ? 1 : 0;
	Ar << Word;
	if (Ar.IsLoading())
		Value = Word != 0;
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FString& Value)
{
	if (Ar.IsLoading())
	{
		int32 Count = 0;
		Ar << Count;
		Value.Empty();
		if (Ar.IsError() || Count == 0)
			return Ar;
		const bool bWide = Count < 0;
		// INT32_MIN has no positive counterpart; treat it as damage.
		const int64 Units = bWide ? -int64(Count) : int64(Count);
		if (Units > Ar.RemainingBytes() / (bWide ? 2 : 1))
		{
			Ar.SetError();
			return Ar;
		}
		if (bWide)
		{
			std::u16string Wide(size_t(Units), u'\0');
			Ar.Serialize(Wide.data(), Units * 2);
			if (Ar.IsError())
				return Ar;
			while (!Wide.empty() && Wide.back() == u'\0')
				Wide.pop_back();
			Value = FString::FromUtf16(Wide);
		}
		else
		{
			std::string Narrow(size_t(Units), '\0');
			Ar.Serialize(Narrow.data(), Units);
			if (Ar.IsError())
				return Ar;
			while (!Narrow.empty() && Narrow.back() == '\0')
				Narrow.pop_back();
			Value = FString(std::move(Narrow));
		}
		return Ar;
	}
	if (Value.IsEmpty())
	{
		int32 Zero = 0;
		Ar << Zero;
		return Ar;
	}
	if (Value.IsPureAnsi())
	{
		int32 Count = Value.Len() + 1;
		Ar << Count;
		Ar.Serialize(const_cast<char*>(*Value), Count);
	}
	else
	{
		std::u16string Wide = Value.ToUtf16();
		int32 Count = -int32(Wide.size() + 1);
		Ar << Count;
		Ar.Serialize(Wide.data(), int64(Wide.size() + 1) * 2);
	}
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FGuid& Value)
{
	return Ar << Value.A << Value.B << Value.C << Value.D;
}

FArchive& operator<<(FArchive& Ar, FPackageFileVersion& Value)
{
	return Ar << Value.FileVersionUE4 << Value.FileVersionUE5;
}

FArchive& operator<<(FArchive& Ar, FEngineVersion& Value)
{
	return Ar << Value.Major << Value.Minor << Value.Patch << Value.Changelist << Value.Branch;
}

FArchive& operator<<(FArchive& Ar, FCustomVersion& Value)
{
	return Ar << Value.Key << Value.Version;
}
