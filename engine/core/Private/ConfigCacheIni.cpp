/*
 * Caches ini files in memory as ordered sections of keys with value lists, and writes changed ones
 * back as text. A file is parsed on its first access and stays cached until it is unloaded.
 * Setters change only the cached form and mark it dirty; Flush turns dirty files into text and
 * saves them. Mutex guards the file map and the contents of the files, while FlushMutex puts
 * flushes in sequence and is taken before Mutex.
 */
#include "Core/ConfigCacheIni.h"

#include "Core/FileHelper.h"
#include "Core/Log.h"
#include "Core/Map.h"
#include "Core/Paths.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>

// Sections and keys sit in arrays in the order they were first seen, which is also the order
// ToText writes. Lookups are linear searches.
struct FConfigCacheIni::FFile
{
	struct FSection
	{
		FString Name;
		TArray<FConfigKeyValues> Keys;

		FConfigKeyValues* Find(const FString& Key)
		{
			return Keys.FindByPredicate([&](const FConfigKeyValues& K) { return K.Key == Key; });
		}
		FConfigKeyValues& FindOrAdd(const FString& Key)
		{
			if (FConfigKeyValues* Found = Find(Key))
				return *Found;
			// The returned reference points into the array, so it holds only until the next key is
			// added or removed.
			FConfigKeyValues& Added = Keys.AddDefaulted_GetRef();
			Added.Key = Key;
			return Added;
		}
	};
	TArray<FSection> Sections;
	// Set by the setters and removers, cleared by Flush, and set again when the save fails.
	bool bDirty = false;

	void Parse(const FString& Text);
	FString ToText() const;

	FSection* Find(const FString& Name)
	{
		return Sections.FindByPredicate([&](const FSection& S) { return S.Name == Name; });
	}
	FSection& FindOrAdd(const FString& Name)
	{
		if (FSection* Found = Find(Name))
			return *Found;
		FSection& Added = Sections.AddDefaulted_GetRef();
		Added.Name = Name;
		return Added;
	}
	const FConfigKeyValues* FindKey(const FString& Section, const FString& Key)
	{
		FSection* S = Find(Section);
		return S ? S->Find(Key) : nullptr;
	}
};

namespace
{
bool IsControl(char C)
{
	return static_cast<unsigned char>(C) < 0x20 || C == 0x7f;
}

bool IsSpace(char C)
{
	return C == ' ' || C == '\t';
}

// Parse trims the ends of names and works line by line, so a name with blanks at an end or a
// control character inside would not read back the same.
bool IsValidName(const FString& Name)
{
	if (Name.IsEmpty() || IsSpace(Name.Str().front()) || IsSpace(Name.Str().back()))
		return false;
	for (const char C : Name)
		if (IsControl(C))
			return false;
	return true;
}

bool IsValidKey(const FString& Key)
{
	// Parse splits at the first '=' and gives the listed leading characters a meaning of their
	// own: section, comment, array add or clear. IsValidName runs first, so front() never sees an
	// empty key.
	return IsValidName(Key) && Key.Str().find('=') == std::string::npos &&
		std::string_view("[;#+!").find(Key.Str().front()) == std::string_view::npos;
}

// Quoted only when the bare text would not read back the same.
FString EscapeValue(const FString& Value)
{
	const std::string& S = Value.Str();
	// A backslash alone does not call for quotes, because UnescapeValue decodes only quoted text:
	// C:\Temp is written and read back bare.
	bool bQuote = !S.empty() && (IsSpace(S.front()) || IsSpace(S.back()) || S.front() == '"');
	for (const char C : S)
		bQuote |= IsControl(C);
	if (!bQuote)
		return Value;
	FString Out("\"");
	for (const char C : S)
	{
		switch (C)
		{
		case '\\':
			Out += "\\\\";
			break;
		case '"':
			Out += "\\\"";
			break;
		case '\n':
			Out += "\\n";
			break;
		case '\r':
			Out += "\\r";
			break;
		case '\t':
			Out += "\\t";
			break;
		default:
			// Newline, return and tab have their own cases above; another control byte becomes two
			// hex digits, so byte 1 is written as \x01.
			if (IsControl(C))
				Out += FString::Printf("\\x%02x", unsigned(static_cast<unsigned char>(C)));
			else
				Out += C;
		}
	}
	Out += '"';
	return Out;
}

int HexDigit(char C)
{
	if (C >= '0' && C <= '9')
		return C - '0';
	if (C >= 'a' && C <= 'f')
		return C - 'a' + 10;
	if (C >= 'A' && C <= 'F')
		return C - 'A' + 10;
	return -1;
}

FString UnescapeValue(std::string_view S)
{
	// Bare text comes back unchanged, backslashes included. The size test keeps a single quote
	// character from counting as both the opening and the closing one.
	if (S.size() < 2 || S.front() != '"' || S.back() != '"')
		return FString(S);
	S = S.substr(1, S.size() - 2);
	FString Out;
	for (size_t I = 0; I < S.size(); ++I)
	{
		// A backslash in the last position has nothing to escape and is copied as it is.
		if (S[I] != '\\' || I + 1 == S.size())
		{
			Out += S[I];
			continue;
		}
		const char E = S[I + 1];
		// Both digits must lie inside the text. For \x41 they give 4 * 16 + 1 = 65, the letter A,
		// and the index then moves past all four characters.
		if (E == 'x' && I + 3 < S.size() && HexDigit(S[I + 2]) >= 0 && HexDigit(S[I + 3]) >= 0)
		{
			Out += char(HexDigit(S[I + 2]) * 16 + HexDigit(S[I + 3]));
			I += 3;
			continue;
		}
		const char Plain = E == 'n' ? '\n' : E == 'r' ? '\r' : E == 't' ? '\t' : E == '\\' ? '\\' : E == '"' ? '"' : 0;
		if (Plain)
		{
			Out += Plain;
			++I;
		}
		else
			Out += S[I]; // an unknown escape stays as written, as in hand-edited paths
	}
	return Out;
}

// Return characters are trimmed as well, so files with CRLF line ends parse like those with plain
// newlines.
std::string_view Trim(std::string_view S)
{
	while (!S.empty() && (IsSpace(S.front()) || S.front() == '\r'))
		S.remove_prefix(1);
	while (!S.empty() && (IsSpace(S.back()) || S.back() == '\r'))
		S.remove_suffix(1);
	return S;
}
} // namespace

FConfigCacheIni::FConfigCacheIni() = default;
FConfigCacheIni::~FConfigCacheIni() = default;

FConfigCacheIni& FConfigCacheIni::Get()
{
	// Never deleted, so the cache still works in code that runs during static destruction.
	static FConfigCacheIni* Instance = new FConfigCacheIni();
	return *Instance;
}

FString FConfigCacheIni::GetConfigFilename(const FString& ConfigName)
{
	// These two names map to the project's config directory, as in DefaultEngine.ini; others map
	// to a file below the saved directory.
	if (ConfigName == "Engine" || ConfigName == "Game")
		return FPaths::ProjectConfigDir() + "Default" + ConfigName + ".ini";
	return FPaths::ProjectSavedDir() + "Config/Linux/" + ConfigName + ".ini";
}

FString FConfigCacheIni::MakeClassSectionName(const FString& ModuleName, const FString& ClassName)
{
	return "/Script/" + ModuleName + "." + ClassName;
}

FConfigCacheIni::FFile* FConfigCacheIni::FindOrLoad(const FString& Filename) const
{
	// Callers hold the lock exclusively.
	auto It = Files.find(Filename.Str());
	if (It != Files.end())
		return It->second.get();
	// A file that cannot be loaded is cached as an empty one, so the disk is not tried again until
	// the file is unloaded. This also lets setters create a new file.
	auto File = std::make_unique<FFile>();
	FString Text;
	if (FFileHelper::LoadFileToString(Text, Filename))
		File->Parse(Text);
	return (Files[Filename.Str()] = std::move(File)).get();
}

// Fills the sections from text, one line at a time. A repeated section continues the earlier one,
// and a repeated key adds to its value list: K=1 followed by K=2 holds both, and GetString returns
// the first. Comments and lines that are not understood are not kept, so a later Flush writes the
// file without them.
void FConfigCacheIni::FFile::Parse(const FString& Text)
{
	FSection* Section = nullptr;
	std::string_view Rest = Text.View();
	while (!Rest.empty())
	{
		const size_t Eol = Rest.find('\n');
		const std::string_view Line = Trim(Rest.substr(0, Eol));
		Rest = Eol == std::string_view::npos ? std::string_view() : Rest.substr(Eol + 1);
		if (Line.empty() || Line.front() == ';' || Line.front() == '#')
			continue;
		if (Line.front() == '[' && Line.back() == ']')
		{
			// Adding a section may move the array, which is why Section is replaced in the same
			// step and no older pointer is used afterwards.
			Section = &FindOrAdd(FString(Trim(Line.substr(1, Line.size() - 2))));
			continue;
		}
		const size_t Eq = Line.find('=');
		// Keys before the first section header have nowhere to go and are dropped, as are lines
		// without '='.
		if (!Section || Eq == std::string_view::npos)
			continue;
		std::string_view Key = Trim(Line.substr(0, Eq));
		const FString Value = UnescapeValue(Trim(Line.substr(Eq + 1)));
		const char Prefix = Key.empty() ? 0 : Key.front();
		if (Prefix == '+' || Prefix == '!')
			Key = Trim(Key.substr(1));
		if (Key.empty())
			continue;
		FConfigKeyValues& Entry = Section->FindOrAdd(FString(Key));
		// Clears what earlier lines collected and ignores the value on its own line. The entry
		// itself stays, as an array with no values.
		if (Prefix == '!')
		{
			Entry.Values.Reset();
			Entry.bArray = true;
			continue;
		}
		Entry.bArray |= Prefix == '+';
		Entry.Values.Add(Value);
	}
}

// Runs Fn on the cached file while holding the lock, so Fn must copy out what it needs and must
// not call back into the cache. Cached files need only the shared lock. A miss releases it and
// takes the exclusive one, since a shared lock cannot be upgraded; FindOrLoad then searches again
// because another thread may have loaded the file in between.
template <typename FnType>
auto FConfigCacheIni::ReadFile(const FString& Filename, FnType&& Fn) const
{
	{
		std::shared_lock Lock(Mutex);
		auto It = Files.find(Filename.Str());
		if (It != Files.end())
			return Fn(*It->second);
	}
	std::unique_lock Lock(Mutex);
	return Fn(*FindOrLoad(Filename));
}

bool FConfigCacheIni::GetString(const FString& Section, const FString& Key, FString& Out,
	const FString& Filename) const
{
	return ReadFile(Filename, [&](FFile& File) {
		const FConfigKeyValues* Entry = File.FindKey(Section, Key);
		// A key with an empty list counts as missing here, while GetArray succeeds and returns the
		// empty list.
		if (!Entry || Entry->Values.IsEmpty())
			return false;
		Out = Entry->Values[0];
		return true;
	});
}

bool FConfigCacheIni::GetInt(const FString& Section, const FString& Key, int32& Out, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	// Decimal, or hexadecimal after "0x"; a leading zero does not mean octal.
	const FString T = Text.TrimStartAndEnd();
	const bool bHex = T.StartsWith("0x");
	// Skips the "0x" and reads the rest in base 16, so 0x1F gives 31. Text without a leading
	// number gives 0 and the call still succeeds; 12px gives 12.
	const long long Value = std::strtoll(bHex ? *T + 2 : *T, nullptr, bHex ? 16 : 10);
	// Values outside int32 are clamped, so 3000000000 becomes 2147483647.
	Out = int32(Value < INT_MIN ? INT_MIN : Value > INT_MAX ? INT_MAX : Value);
	return true;
}

bool FConfigCacheIni::GetBool(const FString& Section, const FString& Key, bool& Out, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	const FString T = Text.TrimStartAndEnd();
	// Numbers are true when they are not zero, such as 2 or 0.5. Other text reads as false, and
	// the call still returns true because the key exists.
	Out = T == "True" || T == "Yes" || T == "On" || (T.IsNumeric() && FCString::Atod(*T) != 0.0);
	return true;
}

bool FConfigCacheIni::GetFloat(const FString& Section, const FString& Key, float& Out, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Out = FCString::Atof(*Text);
	return true;
}

bool FConfigCacheIni::GetArray(const FString& Section, const FString& Key, TArray<FString>& Out,
	const FString& Filename) const
{
	return ReadFile(Filename, [&](FFile& File) {
		const FConfigKeyValues* Entry = File.FindKey(Section, Key);
		if (!Entry)
			return false;
		Out = Entry->Values;
		return true;
	});
}

bool FConfigCacheIni::GetSection(const FString& Section, TArray<FConfigKeyValues>& Out, const FString& Filename) const
{
	return ReadFile(Filename, [&](FFile& File) {
		const FFile::FSection* S = File.Find(Section);
		if (!S)
			return false;
		Out = S->Keys;
		return true;
	});
}

bool FConfigCacheIni::DoesSectionExist(const FString& Section, const FString& Filename) const
{
	return ReadFile(Filename, [&](FFile& File) { return File.Find(Section) != nullptr; });
}

TArray<FString> FConfigCacheIni::GetSectionNames(const FString& Filename) const
{
	return ReadFile(Filename, [&](FFile& File) {
		TArray<FString> Names;
		for (const FFile::FSection& S : File.Sections)
			Names.Add(S.Name);
		return Names;
	});
}

bool FConfigCacheIni::SetString(const FString& Section, const FString& Key, const FString& Value,
	const FString& Filename)
{
	return SetValues(Section, Key, {Value}, false, Filename);
}

bool FConfigCacheIni::SetInt(const FString& Section, const FString& Key, int32 Value, const FString& Filename)
{
	return SetString(Section, Key, FString::FromInt(Value), Filename);
}

bool FConfigCacheIni::SetBool(const FString& Section, const FString& Key, bool Value, const FString& Filename)
{
	return SetString(Section, Key, Value ? "True" : "False", Filename);
}

bool FConfigCacheIni::SetFloat(const FString& Section, const FString& Key, float Value, const FString& Filename)
{
	char Buffer[32];
	// Writes the shortest text that reads back as the same float, whatever the locale, so 0.1f
	// becomes 0.1. No terminator is added, so the length comes from the returned pointer.
	const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
	return SetString(Section, Key, FString(Buffer, int32(Result.ptr - Buffer)), Filename);
}

bool FConfigCacheIni::SetArray(const FString& Section, const FString& Key, const TArray<FString>& Values,
	const FString& Filename)
{
	return SetValues(Section, Key, Values, true, Filename);
}

bool FConfigCacheIni::SetValues(const FString& Section, const FString& Key, const TArray<FString>& Values, bool bArray,
	const FString& Filename)
{
	// Refuses names that Parse could not read back. Values need no such check, as EscapeValue
	// quotes the difficult ones.
	if (!IsValidName(Section) || !IsValidKey(Key) || Filename.IsEmpty())
	{
		UE_LOG(LogCore, Warning, "Config key [%s] %s cannot be stored", *Section, *Key);
		return false;
	}
	std::unique_lock Lock(Mutex);
	FFile* File = FindOrLoad(Filename);
	FConfigKeyValues& Entry = File->FindOrAdd(Section).FindOrAdd(Key);
	// The whole list is replaced, so SetString on an array key leaves a single plain value.
	Entry.Values = Values;
	Entry.bArray = bArray;
	File->bDirty = true;
	return true;
}

bool FConfigCacheIni::RemoveKey(const FString& Section, const FString& Key, const FString& Filename)
{
	std::unique_lock Lock(Mutex);
	FFile* File = FindOrLoad(Filename);
	FFile::FSection* S = File->Find(Section);
	// Removing nothing leaves the file unmarked. A section that loses its last key stays and is
	// written as a bare header.
	if (!S || S->Keys.RemoveAll([&](const FConfigKeyValues& K) { return K.Key == Key; }) == 0)
		return false;
	File->bDirty = true;
	return true;
}

bool FConfigCacheIni::EmptySection(const FString& Section, const FString& Filename)
{
	std::unique_lock Lock(Mutex);
	FFile* File = FindOrLoad(Filename);
	if (File->Sections.RemoveAll([&](const FFile::FSection& S) { return S.Name == Section; }) == 0)
		return false;
	File->bDirty = true;
	return true;
}

FString FConfigCacheIni::ToText(const FString& Filename) const
{
	return ReadFile(Filename, [](FFile& File) { return File.ToText(); });
}

FString FConfigCacheIni::FFile::ToText() const
{
	FString Text;
	for (const FSection& S : Sections)
	{
		if (!Text.IsEmpty())
			Text += '\n';
		Text += "[" + S.Name + "]\n";
		for (const FConfigKeyValues& K : S.Keys)
		{
			// A single plain value becomes Key=Value, and other lists get one '+' line per value.
			// A key without values needs the '!' line, or it would vanish from the text; Parse
			// ignores the word after its '='.
			if (!K.bArray && K.Values.Num() == 1)
				Text += K.Key + "=" + EscapeValue(K.Values[0]) + "\n";
			else if (K.Values.IsEmpty())
				Text += "!" + K.Key + "=ClearArray\n";
			else
				for (const FString& V : K.Values)
					Text += "+" + K.Key + "=" + EscapeValue(V) + "\n";
		}
	}
	return Text;
}

// Saves the named file if it is dirty, or every dirty file when Filename is empty. The text is
// made under Mutex but written to disk without it, so readers do not wait for the disk.
bool FConfigCacheIni::Flush(const FString& Filename)
{
	// One flush at a time, so an older text never lands after a newer one.
	std::lock_guard FlushLock(FlushMutex);
	TArray<TPair<FString, FString>> Dirty;
	{
		std::unique_lock Lock(Mutex);
		for (const auto& [Path, File] : Files)
			if (File->bDirty && (Filename.IsEmpty() || Filename.Str() == Path))
			{
				Dirty.Add({FString(Path), File->ToText()});
				// Cleared before the save, so a value set while the text is being written marks
				// the file again and goes out with the next flush.
				File->bDirty = false;
			}
	}
	bool bOk = true;
	for (const TPair<FString, FString>& Item : Dirty)
	{
		if (FFileHelper::SaveStringToFile(Item.Value, Item.Key))
			continue;
		UE_LOG(LogCore, Error, "Could not write the config file %s", *Item.Key);
		bOk = false;
		std::unique_lock Lock(Mutex);
		// Marks the file for another try, unless it was unloaded during the save.
		if (auto It = Files.find(Item.Key.Str()); It != Files.end())
			It->second->bDirty = true;
	}
	return bOk;
}

// Changes that were not flushed are lost; the next access reads the file from disk again.
void FConfigCacheIni::UnloadFile(const FString& Filename)
{
	std::unique_lock Lock(Mutex);
	Files.erase(Filename.Str());
}

void FConfigCacheIni::UnloadAll()
{
	std::unique_lock Lock(Mutex);
	Files.clear();
}
