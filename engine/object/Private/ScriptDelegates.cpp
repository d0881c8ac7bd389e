/*
 * Implements script delegates, which bind an object and a function name and look the function up
 * again at call time. A multicast delegate keeps such bindings in a list, and a broadcast walks it
 * from the end, resolving each live one and calling it with its own parameter block. Broadcast
 * depth is the shared state the list methods depend on: while it is above zero, removals only
 * unbind entries, and the outermost broadcast compacts the list when it ends. Signature checks
 * guard both adding and calling. A type-keyed registry lets a multicast member be found by name
 * and reached without its static type.
 */
#include "UObject/ScriptDelegates.h"

#include "Core/Log.h"
#include "ObjectInternals.h"
#include "UObject/SparseDelegate.h"

#include <mutex>
#include <unordered_map>

DEFINE_LOG_CATEGORY_STATIC(LogDelegate, Log, All)

namespace UE::Object
{
// Compares parameter lists by position: count, C++ type, out-ness and return role must agree,
// while parameter names play no part. A null on either side is incompatible.
bool IsDelegateSignatureCompatible(const UFunction* Signature, const UFunction* Function)
{
	if (!Signature || !Function)
		return false;
	const TArray<FProperty*>& A = Signature->GetParams();
	const TArray<FProperty*>& B = Function->GetParams();
	if (A.Num() != B.Num())
		return false;
	// A constant reference holds the same value in the block as a by-value parameter; only out-ness matters.
	auto Shape = [](const FProperty* P)
	{
		const EPropertyFlags Flags = P->GetPropertyFlags();
		// An out parameter that is also const counts as an input, so its shape is 0. A writable
		// reference gives 1, a return value gives 2, and one carrying both flags gives 3.
		const bool bOut = (Flags & CPF_OutParm) && !(Flags & CPF_ConstParm);
		return int32(bOut) | (Flags & CPF_ReturnParm ? 2 : 0);
	};
	for (int32 I = 0; I < A.Num(); ++I)
		if (!(A[I]->GetCppType() == B[I]->GetCppType()) || Shape(A[I]) != Shape(B[I]))
			return false;
	return true;
}

FName FunctionNameFromText(const char* Text)
{
	// Null text is read as empty, because a string_view must not be built from a null pointer.
	std::string_view S(Text ? Text : "");
	// Keeps what follows the last colon: "&UDoor::OnHit" becomes "OnHit". Text without a colon
	// stays whole, and the next loop takes off its leading ampersand and blanks.
	if (const size_t Colon = S.rfind(':'); Colon != std::string_view::npos)
		S.remove_prefix(Colon + 1);
	while (!S.empty() && (S.front() == '&' || S.front() == ' ' || S.front() == '\t'))
		S.remove_prefix(1);
	while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == ')'))
		S.remove_suffix(1);
	return FName(FString(S));
}
} // namespace UE::Object

// FScriptDelegate

bool FScriptDelegate::IsBound() const
{
	UObject* Target = nullptr;
	// Bound means callable now: the object must still resolve and still have the function. No
	// signature is passed, so parameters are not compared.
	return ResolveFunction(Target, nullptr) != nullptr;
}

bool FScriptDelegate::IsBoundToObject(const UObject* InObject) const
{
	if (!InObject || Object.IsExplicitlyNull())
		return false;
	// Compares the weak handle's index and serial number without resolving the stored object, so a
	// binding can still be matched and removed when its object no longer resolves. The serial
	// number tells apart two objects that used the same index at different times.
	const FWeakObjectPtr Other(InObject);
	return Other.GetObjectIndex() == Object.GetObjectIndex() && Other.GetSerialNumber() == Object.GetSerialNumber();
}

// The one lookup behind IsBound and the broadcast. OutObject is set only together with a non-null
// result; on failure it is null. A null Signature skips the parameter check.
UFunction* FScriptDelegate::ResolveFunction(UObject*& OutObject, const UFunction* Signature) const
{
	OutObject = nullptr;
	if (FunctionName.IsNone())
		return nullptr;
	UObject* Target = Object.Get();
	UFunction* Function = Target ? Target->FindFunction(FunctionName) : nullptr;
	if (!Function || (Signature && !UE::Object::IsDelegateSignatureCompatible(Signature, Function)))
		return nullptr;
	OutObject = Target;
	return Function;
}

// FMulticastScriptDelegate

FMulticastScriptDelegate& FMulticastScriptDelegate::operator=(const FMulticastScriptDelegate& Other)
{
	// Only the bindings are copied. The broadcast depth belongs to this delegate's own running
	// calls and must not be taken from Other.
	if (this != &Other)
	{
		InvocationList = Other.InvocationList;
		// A running broadcast of this delegate walks the new list by index; it must not be compacted under it.
		if (BroadcastDepth > 0)
			bNeedsCompaction = true;
	}
	return *this;
}

// Checks run before the list changes, so a refused binding leaves it as it was. With bUnique a
// second binding of the same object and function returns false without a log entry; without it
// duplicates are kept and called once per entry.
bool FMulticastScriptDelegate::AddChecked(const FScriptDelegate& Binding, const UFunction* Signature, bool bUnique)
{
	UObject* Object = Binding.GetUObject();
	if (!Object || Binding.GetFunctionName().IsNone())
	{
		UE_LOG(LogDelegate, Warning, "Refused a binding without a live object or function name (\"%s\")",
		       *Binding.GetFunctionName().ToString());
		return false;
	}
	if (Signature &&
	    !UE::Object::Private::CanBindToSignature(Object, Binding.GetFunctionName(), Signature, "multicast delegate"))
		return false;
	if (bUnique && FindIndex(Object, Binding.GetFunctionName()) != INDEX_NONE)
		return false;
	// Stale entries are dropped before the list grows, but not during a broadcast, which is still
	// stepping through these indices.
	if (BroadcastDepth == 0)
		Compact();
	InvocationList.Add(Binding);
	return true;
}

bool FMulticastScriptDelegate::IsBound() const
{
	// A cheaper test than the single delegate's: it asks whether an entry is worth keeping, not
	// whether its function can be found.
	for (const FScriptDelegate& Binding : InvocationList)
		if (!Binding.IsCompactable())
			return true;
	return false;
}

int32 FMulticastScriptDelegate::FindIndex(const UObject* Object, FName FunctionName) const
{
	if (!Object)
		return INDEX_NONE;
	for (int32 I = 0; I < InvocationList.Num(); ++I)
		if (InvocationList[I].Matches(Object, FunctionName))
			return I;
	return INDEX_NONE;
}

bool FMulticastScriptDelegate::Contains(const UObject* Object, FName FunctionName) const
{
	return FindIndex(Object, FunctionName) != INDEX_NONE;
}

void FMulticastScriptDelegate::RemoveAt(int32 Index)
{
	// Outside a broadcast the last entry fills the gap, so order is not kept: removing index 1
	// from A, B, C, D leaves A, D, C, and the next broadcast calls C, D, A.
	if (BroadcastDepth > 0)
	{
		// Kept in place until the broadcast ends, so its indices stay valid; it is not called any more.
		InvocationList[Index].Unbind();
		bNeedsCompaction = true;
	}
	else
		InvocationList.RemoveAtSwap(Index);
}

void FMulticastScriptDelegate::Remove(const UObject* Object, FName FunctionName)
{
	// Takes out the first match only; a duplicate binding needs another call.
	const int32 Index = FindIndex(Object, FunctionName);
	if (Index == INDEX_NONE)
		return;
	RemoveAt(Index);
	if (BroadcastDepth == 0)
		Compact();
}

int32 FMulticastScriptDelegate::RemoveAll(const UObject* Object)
{
	int32 Count = 0;
	for (int32 I = 0; I < InvocationList.Num();)
	{
		// Entries without a function name were already unbound or never bound, so they are not
		// counted.
		if (!InvocationList[I].IsBoundToObject(Object) || InvocationList[I].GetFunctionName().IsNone())
		{
			++I;
			continue;
		}
		++Count;
		// Outside a broadcast the index stays put, because the last entry has just moved into this
		// slot and has not been looked at yet.
		RemoveAt(I);
		if (BroadcastDepth > 0)
			++I; // marked, not moved
	}
	return Count;
}

void FMulticastScriptDelegate::Clear()
{
	if (BroadcastDepth > 0)
	{
		for (FScriptDelegate& Binding : InvocationList)
			Binding.Unbind();
		bNeedsCompaction = true;
	}
	else
		InvocationList.Empty();
}

TArray<FScriptDelegate> FMulticastScriptDelegate::GetBindings() const
{
	TArray<FScriptDelegate> Result;
	// Walks from the end, giving the order in which a broadcast would call them.
	for (int32 I = InvocationList.Num() - 1; I >= 0; --I)
		if (!InvocationList[I].IsCompactable())
			Result.Add(InvocationList[I]);
	return Result;
}

TArray<UObject*> FMulticastScriptDelegate::GetAllObjects() const
{
	TArray<UObject*> Result;
	for (const FScriptDelegate& Binding : GetBindings())
		Result.AddUnique(Binding.GetUObject());
	return Result;
}

void FMulticastScriptDelegate::Compact() const
{
	// The engine's rule: each dropped binding's place is taken by the last one.
	for (int32 I = 0; I < InvocationList.Num();)
		if (InvocationList[I].IsCompactable())
			InvocationList.RemoveAtSwap(I);
		else
			++I;
	bNeedsCompaction = false;
}

// Reentrant: a listener may broadcast, add or remove on this same delegate. Nested calls raise the
// depth, and the list is compacted only when it returns to zero, so no outer loop has entries
// moved under it.
void FMulticastScriptDelegate::ProcessMulticastDelegate(const UFunction* Signature, FFillParms Fill,
                                                        const void* Context) const
{
	++BroadcastDepth;
	// Newest first; bindings added by a listener sit above the starting index and wait for the next broadcast.
	for (int32 I = InvocationList.Num() - 1; I >= 0; --I)
	{
		if (I >= InvocationList.Num())
			continue; // the list was replaced by a smaller one during the broadcast
		// A copy: a listener may grow the list (moving its elements) while it runs.
		const FScriptDelegate Binding = InvocationList[I];
		if (Binding.IsCompactable())
		{
			bNeedsCompaction = true;
			continue;
		}
		UObject* Target = nullptr;
		// The signature is checked again at each call because the function is looked up afresh by
		// name. A binding that fails here is skipped but stays in the list.
		UFunction* Function = Binding.ResolveFunction(Target, Signature);
		if (!Function)
			continue;
		// The block is built from the resolved function and filled anew for each listener, so what
		// one writes into its parameters does not reach the next through the block.
		UE::Object::Private::FParmsBlock Block(Function);
		Fill(Context, Function, Block.Get());
		Target->ProcessEvent(Function, Block.Get());
	}
	if (--BroadcastDepth == 0 && bNeedsCompaction)
		Compact();
}

// Signatures and by-name access

namespace UE::Object::Private
{
// Logs the reason for each refusal, using DelegateName only as wording. A null Signature accepts
// any function that exists.
bool CanBindToSignature(const UObject* Object, FName FunctionName, const UFunction* Signature, const char* DelegateName)
{
	if (!Object || FunctionName.IsNone())
	{
		UE_LOG(LogDelegate, Warning, "Cannot bind a %s to \"%s\": no object", DelegateName, *FunctionName.ToString());
		return false;
	}
	UFunction* Function = Object->FindFunction(FunctionName);
	if (!Function)
	{
		UE_LOG(LogDelegate, Warning, "Cannot bind a %s: %s has no function \"%s\"", DelegateName, *Object->GetName(),
		       *FunctionName.ToString());
		return false;
	}
	if (Signature && !IsDelegateSignatureCompatible(Signature, Function))
	{
		UE_LOG(LogDelegate, Warning, "Cannot bind a %s to %s.%s: its parameters do not match %s", DelegateName,
		       *Object->GetName(), *FunctionName.ToString(), *Signature->GetName());
		return false;
	}
	return true;
}

UFunction* NewDelegateSignature(const char* DelegateTypeName, bool bMulticast)
{
	FString Name = DelegateTypeName;
	// Drops the F prefix only before a capital: "FOnHit" gives "OnHit__DelegateSignature", while
	// "Foo" keeps its F.
	if (Name.Len() > 1 && Name[0] == 'F' && Name[1] >= 'A' && Name[1] <= 'Z')
		Name = Name.RightChop(1);
	Name += "__DelegateSignature";
	UPackage* Package = CreatePackage("/Script/CoreUObject");
	FName ObjectName(Name);
	if (StaticFindObjectFast(nullptr, Package, ObjectName))
		ObjectName = MakeUniqueObjectName(Package, UFunction::StaticClass(), ObjectName);
	UFunction* Signature = static_cast<UFunction*>(NewTypeObject(UFunction::StaticClass(), Package, ObjectName));
	Signature->FunctionFlags = FUNC_Delegate | (bMulticast ? FUNC_MulticastDelegate : FUNC_None);
	// Rooted so that garbage collection does not reclaim the signature while plain pointers refer
	// to it.
	Signature->AddToRoot();
	return Signature;
}

namespace
{
struct FAccessRegistry
{
	std::mutex Mutex;
	std::unordered_map<const void*, FMulticastAccess> Entries;
};
FAccessRegistry& AccessRegistry()
{
	// Built on first use, so registering from another file's static initialiser works whatever the
	// initialisation order.
	static FAccessRegistry Registry;
	return Registry;
}
} // namespace

void RegisterMulticastAccess(FCppTypeId Type, FMulticastAccess Access)
{
	FAccessRegistry& Registry = AccessRegistry();
	std::lock_guard Lock(Registry.Mutex);
	// Registering a type again replaces its earlier entry.
	Registry.Entries[Type.Id] = Access;
}

FMulticastAccess FindMulticastAccess(FCppTypeId Type)
{
	FAccessRegistry& Registry = AccessRegistry();
	std::lock_guard Lock(Registry.Mutex);
	const auto It = Registry.Entries.find(Type.Id);
	return It == Registry.Entries.end() ? nullptr : It->second;
}
} // namespace UE::Object::Private

// FMulticastDelegateRef

FMulticastDelegateRef FMulticastDelegateRef::Find(UObject* Owner, FName MemberName)
{
	// Every failure returns this empty reference, whose Delegate the other methods test before
	// use.
	FMulticastDelegateRef Ref;
	if (!Owner)
		return Ref;
	const auto* Property = CastField<FMulticastDelegateProperty>(Owner->GetClass()->FindPropertyByName(MemberName));
	if (!Property)
		return Ref;
	// Only the typed dynamic delegates register how to reach their bindings.
	const UE::Object::Private::FMulticastAccess Access =
	    UE::Object::Private::FindMulticastAccess(Property->GetCppType());
	if (!Access)
		return Ref;
	Ref.Property = Property;
	Ref.Delegate = Access(Property->ContainerPtrToValuePtr(Owner));
	return Ref;
}

bool FMulticastDelegateRef::AddBinding(UObject* Object, FName FunctionName, bool bUnique)
{
	if (!Delegate)
		return false;
	FScriptDelegate Binding;
	Binding.BindUFunction(Object, FunctionName);
	// Passes the member's own signature, so a binding made by name gets the same checks as any
	// other.
	return Delegate->AddChecked(Binding, GetSignature(), bUnique);
}

bool FMulticastDelegateRef::ArgumentsMatch(std::initializer_list<FCppTypeId> Types) const
{
	// Types must match exactly in number and order; nothing is converted, and out-ness is not
	// compared.
	const UFunction* Signature = GetSignature();
	if (!Signature || Signature->NumParms() != int32(Types.size()))
		return false;
	int32 I = 0;
	for (const FCppTypeId Type : Types)
		if (!(Signature->GetParams()[I++]->GetCppType() == Type))
			return false;
	return true;
}
