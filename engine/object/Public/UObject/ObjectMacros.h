// Flag words of objects, properties, functions and classes, and the macros that declare reflected native types.
#pragma once

#include "Core/CoreTypes.h"

#include <type_traits>

#define UE_OBJECT_FLAG_OPS(Enum)                                                                                       \
	constexpr Enum operator|(Enum A, Enum B)                                                                           \
	{                                                                                                                  \
		return Enum(std::underlying_type_t<Enum>(A) | std::underlying_type_t<Enum>(B));                                \
	}                                                                                                                  \
	constexpr Enum operator&(Enum A, Enum B)                                                                           \
	{                                                                                                                  \
		return Enum(std::underlying_type_t<Enum>(A) & std::underlying_type_t<Enum>(B));                                \
	}                                                                                                                  \
	constexpr Enum operator~(Enum A)                                                                                   \
	{                                                                                                                  \
		return Enum(~std::underlying_type_t<Enum>(A));                                                                 \
	}                                                                                                                  \
	constexpr Enum& operator|=(Enum& A, Enum B)                                                                        \
	{                                                                                                                  \
		return A = A | B;                                                                                              \
	}                                                                                                                  \
	constexpr Enum& operator&=(Enum& A, Enum B)                                                                        \
	{                                                                                                                  \
		return A = A & B;                                                                                              \
	}

// Object flags: set at creation, read from any thread.
enum EObjectFlags : uint32
{
	RF_NoFlags = 0,
	RF_Public = 0x00000001,
	RF_Standalone = 0x00000002,
	RF_Transactional = 0x00000004,
	RF_ClassDefaultObject = 0x00000010,
	RF_ArchetypeObject = 0x00000020,
	RF_Transient = 0x00000040,
	RF_DefaultSubObject = 0x00000080,
	RF_WasLoaded = 0x00000100,
	RF_NeedPostLoad = 0x00000200,
	RF_DuplicateTransient = 0x00000400,
	// Accepted for compatibility with callers that pass it; it has no effect here.
	RF_StrongRefOnFrame = 0x01000000,
};
UE_OBJECT_FLAG_OPS(EObjectFlags)

// Lifetime state kept in an atomic word per object; changed with compare-and-swap.
enum class EInternalObjectFlags : int32
{
	None = 0,
	Garbage = 0x00000001,
	PendingKill = Garbage,
	Unreachable = 0x00000002,
	BeginDestroyed = 0x00000004,
	FinishDestroyed = 0x00000008,
	// Made off the game thread; collection leaves it alone until the flag is cleared on hand-over.
	Async = 0x00000010,
	PendingConstruction = 0x00000020,
	RootSet = 0x00000040,
	Native = 0x00000080,
};
UE_OBJECT_FLAG_OPS(EInternalObjectFlags)

enum EPropertyFlags : uint64
{
	CPF_None = 0,
	CPF_Edit = 1ull << 0,
	CPF_BlueprintVisible = 1ull << 1,
	CPF_BlueprintReadOnly = 1ull << 2,
	CPF_Net = 1ull << 3,
	CPF_RepNotify = 1ull << 4,
	CPF_Parm = 1ull << 5,
	CPF_OutParm = 1ull << 6,
	CPF_ReturnParm = 1ull << 7,
	CPF_ConstParm = 1ull << 8,
	CPF_ReferenceParm = 1ull << 9,
	CPF_Transient = 1ull << 10,
	CPF_DuplicateTransient = 1ull << 11,
	CPF_Config = 1ull << 12,
	CPF_SaveGame = 1ull << 13,
	CPF_InstancedReference = 1ull << 14,
	CPF_ContainsInstancedReference = 1ull << 15,
	CPF_IsPlainOldData = 1ull << 16,
	CPF_Deprecated = 1ull << 17,
	CPF_ExportObject = 1ull << 18,
	CPF_GlobalConfig = 1ull << 19,
};
UE_OBJECT_FLAG_OPS(EPropertyFlags)

enum EFunctionFlags : uint32
{
	FUNC_None = 0,
	FUNC_Final = 1u << 0,
	FUNC_Native = 1u << 1,
	FUNC_Event = 1u << 2,
	FUNC_BlueprintEvent = 1u << 3,
	FUNC_BlueprintCallable = 1u << 4,
	FUNC_HasOutParms = 1u << 5,
	FUNC_BlueprintCosmetic = 1u << 6,
	FUNC_Net = 1u << 7,
	FUNC_NetReliable = 1u << 8,
	FUNC_NetServer = 1u << 9,
	FUNC_NetClient = 1u << 10,
	FUNC_NetMulticast = 1u << 11,
	FUNC_Static = 1u << 12,
	FUNC_Const = 1u << 13,
	FUNC_Delegate = 1u << 14,
	FUNC_MulticastDelegate = 1u << 15,
	// Callable without an execution pin: no side effects a caller must order.
	FUNC_BlueprintPure = 1u << 16,
	FUNC_NetFuncFlags = FUNC_Net | FUNC_NetReliable | FUNC_NetServer | FUNC_NetClient | FUNC_NetMulticast,
};
UE_OBJECT_FLAG_OPS(EFunctionFlags)

enum EClassFlags : uint32
{
	CLASS_None = 0,
	CLASS_Abstract = 1u << 0,
	CLASS_DefaultConfig = 1u << 1,
	CLASS_Config = 1u << 2,
	CLASS_Transient = 1u << 3,
	CLASS_Native = 1u << 4,
	CLASS_Interface = 1u << 5,
	// The class stands for one compiled from a designer asset (a script class built at run time).
	CLASS_CompiledFromBlueprint = 1u << 6,
	CLASS_Deprecated = 1u << 7,
	CLASS_GlobalUserConfig = 1u << 8,
};
UE_OBJECT_FLAG_OPS(EClassFlags)

// Rename flags; the numbers match the ones callers pass as a plain word (0x15 = no loader reset, no dirty, no
// redirector).
enum ERenameFlags : uint32
{
	REN_None = 0,
	REN_ForceNoResetLoaders = 0x0001,
	REN_Test = 0x0002,
	REN_DoNotDirty = 0x0004,
	REN_DontCreateRedirectors = 0x0010,
};

// True for enum classes (std::is_scoped_enum is C++23).
template <typename T>
inline constexpr bool TIsScopedEnum = std::is_enum_v<T> && !std::is_convertible_v<T, std::underlying_type_t<T>>;

class UClass;
class UScriptStruct;
class UEnum;
template <typename T>
struct TStructBuilder;
namespace UE::Object::Private
{
template <typename T>
UScriptStruct* GetNativeStruct(const char* CppName, const char* Module);
}

#define UE_OBJECT_CONCAT_INNER(A, B) A##B
#define UE_OBJECT_CONCAT(A, B) UE_OBJECT_CONCAT_INNER(A, B)

// In the body of a reflected native class: DECLARE_CLASS(UMyObject, UObject). The class may declare
// `static void RegisterReflection(TClassBuilder<UMyObject>& B)` to list its properties, functions and interfaces.
#define DECLARE_CLASS(TClass, TSuperClass)                                                                             \
public:                                                                                                                \
	using ThisClass = TClass;                                                                                          \
	using Super = TSuperClass;                                                                                         \
	static UClass* StaticClass();                                                                                      \
	static constexpr const char* StaticCppName()                                                                       \
	{                                                                                                                  \
		return #TClass;                                                                                                \
	}

// Once per class in a source file: IMPLEMENT_CLASS(UMyObject, ModuleName). Registers the class at start-up under
// "/Script/ModuleName".
#define IMPLEMENT_CLASS(TClass, ModuleName)                                                                            \
	UClass* TClass::StaticClass()                                                                                      \
	{                                                                                                                  \
		return ::UE::Object::Private::GetNativeClass<TClass>(#ModuleName);                                             \
	}                                                                                                                  \
	static ::UE::Object::Private::FAutoRegisterType UE_OBJECT_CONCAT(GAutoRegisterClass_,                              \
	                                                                 __LINE__)([] { TClass::StaticClass(); });

// After a plain struct's definition (at namespace scope of the struct): DECLARE_STRUCT(FMyStruct, ModuleName), with
// UObject/ClassBuilder.h included. Its members are listed by `void RegisterStructMembers(TStructBuilder<FMyStruct>&
// B)`, defined once anywhere.
#define DECLARE_STRUCT(TStruct, ModuleName)                                                                            \
	void RegisterStructMembers(::TStructBuilder<TStruct>& Builder);                                                    \
	inline UScriptStruct* StaticStructOf(const TStruct*)                                                               \
	{                                                                                                                  \
		return ::UE::Object::Private::GetNativeStruct<TStruct>(#TStruct, #ModuleName);                                 \
	}

// After an enum's definition: DECLARE_ENUM(EMyEnum, ModuleName, {"A", A}, {"B", B}). Names are the text forms
// used in config and tagged data.
#define DECLARE_ENUM(TEnum, ModuleName, ...)                                                                           \
	inline UEnum* StaticEnumOf(const TEnum*)                                                                           \
	{                                                                                                                  \
		return ::UE::Object::Private::GetNativeEnum<TEnum>(#TEnum, #ModuleName, {__VA_ARGS__});                        \
	}
