/*
 * Reports failed checks and provides string comparison, hashing and search that ignore ASCII case,
 * plus a hash over raw bytes. A failed check ends the process, while a failed ensure is only
 * logged. Both searches test each position with EqualsIgnoreCase and return npos when nothing
 * matches.
 */
#include "Core/CString.h"
#include "Core/Log.h"

#include <cstdio>
#include <cstdlib>

namespace UE::Core::Private
{
void OnCheckFailed(const char* Expr, const char* File, int Line, const char* Message)
{
	std::fprintf(stderr, "Assertion failed: %s [%s:%d]%s%s\n", Expr, File, Line, Message ? " " : "",
		Message ? Message : "");
	std::fflush(stderr);
	std::abort();
}

void OnEnsureFailed(const char* Expr, const char* File, int Line)
{
	UE_LOG(LogCore, Error, "Ensure failed: %s [%s:%d]", Expr, File, Line);
}
} // namespace UE::Core::Private

namespace UE::String
{
bool EqualsIgnoreCase(std::string_view A, std::string_view B)
{
	if (A.size() != B.size())
		return false;
	for (size_t I = 0; I < A.size(); ++I)
		if (ToLowerAscii(A[I]) != ToLowerAscii(B[I]))
			return false;
	return true;
}

int32 CompareIgnoreCase(std::string_view A, std::string_view B)
{
	const size_t N = A.size() < B.size() ? A.size() : B.size();
	for (size_t I = 0; I < N; ++I)
	{
		// Compared as unsigned, so bytes above 0x7f sort after ASCII.
		const unsigned char CA = ToLowerAscii(A[I]), CB = ToLowerAscii(B[I]);
		if (CA != CB)
			return CA < CB ? -1 : 1;
	}
	// When one text is a prefix of the other, the shorter sorts first.
	return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Lowers each character before mixing it in, so texts that EqualsIgnoreCase accepts as equal get
// equal hashes.
uint32 HashIgnoreCase(std::string_view S)
{
	uint32 H = 2166136261u;
	for (char C : S)
	{
		H ^= uint8(ToLowerAscii(C));
		H *= 16777619u;
	}
	return H;
}

uint32 HashBytes(const void* Data, SIZE_T Num)
{
	uint32 H = 2166136261u;
	const uint8* P = static_cast<const uint8*>(Data);
	for (SIZE_T I = 0; I < Num; ++I)
	{
		H ^= P[I];
		H *= 16777619u;
	}
	return H;
}

SIZE_T FindIgnoreCase(std::string_view Haystack, std::string_view Needle, SIZE_T From)
{
	if (Needle.size() > Haystack.size())
		return std::string_view::npos;
	for (SIZE_T I = From; I + Needle.size() <= Haystack.size(); ++I)
		if (EqualsIgnoreCase(Haystack.substr(I, Needle.size()), Needle))
			return I;
	return std::string_view::npos;
}

SIZE_T RFindIgnoreCase(std::string_view Haystack, std::string_view Needle)
{
	if (Needle.size() > Haystack.size())
		return std::string_view::npos;
	for (SIZE_T I = Haystack.size() - Needle.size() + 1; I-- > 0;)
		if (EqualsIgnoreCase(Haystack.substr(I, Needle.size()), Needle))
			return I;
	return std::string_view::npos;
}
} // namespace UE::String
