/*
 * Copies the replicated members of one object onto another of the same class by way of the wire
 * encoding, without a connection. Replicate writes all values, reads them back into temporary
 * storage, and only then changes the destination and calls its notify functions. Object references
 * travel as positions in a table that lives for one call.
 */
#include "Net/NetLoopback.h"

#include "NetInternal.h"

using namespace UE::Net::Private;

// Null is 0 and the first object is 1, so an index is always one more than the table position.
void FNetLoopbackReplicator::WriteObject(FNetWriter& Writer, UObject* Object)
{
	if (!Object)
	{
		Writer.WriteVarUInt(0);
		return;
	}
	Table.push_back(Object);
	Writer.WriteVarUInt(Table.size());
}

bool FNetLoopbackReplicator::ReadObject(FNetReader& Reader, UObject*& Out)
{
	const uint64 Index = Reader.ReadVarUInt();
	Out = nullptr;
	if (Reader.IsError() || Index > Table.size())
		return false;
	if (Index == 0)
		return true;
	UObject* Object = Table[Index - 1];
	auto It = Counterparts.find(Object);
	// A reference to an object with a counterpart arrives as that counterpart; others arrive as
	// the same object.
	Out = It != Counterparts.end() ? It->second : Object;
	return true;
}

bool FNetLoopbackReplicator::Replicate(UObject* From, UObject* To, FString* OutError)
{
	auto Fail = [&](const FString& Why)
	{
		if (OutError)
			*OutError = Why;
		return false;
	};
	// Cleared before the checks, so a failed call does not show an earlier call's results.
	Notified.Reset();
	Bytes = 0;
	Table.clear();
	if (!From || !To || From->GetClass() != To->GetClass())
		return Fail("the source and the destination are not objects of one class");
	TArray<FLifetimeProperty> Props;
	GatherLifetimeProps(From, Props);
	for (const FLifetimeProperty& Entry : Props)
	{
		FString Why;
		if (!Entry.Property || !UE::Net::IsSupported(Entry.Property, &Why))
			return Fail(FString::Printf("replicated member %s cannot travel: %s",
			                            Entry.Property ? *Entry.Property->GetName() : "?", *Why));
	}
	FNetWriter Writer;
	for (const FLifetimeProperty& Entry : Props)
		if (!IsActorRemoteRole(Entry.Property))
			UE::Net::WriteValue(Writer, Entry.Property, Entry.Property->ContainerPtrToValuePtr(From), *this);
	Bytes = Writer.Num();
	// Decode everything first, so bytes that do not decode change nothing.
	FNetReader Reader(Writer.GetBytes());
	std::vector<std::unique_ptr<FNetShadowValue>> Received;
	for (const FLifetimeProperty& Entry : Props)
	{
		if (IsActorRemoteRole(Entry.Property))
		{
			// The writer skipped this member, so nothing is read; the null entry keeps Received in
			// step with Props.
			Received.push_back(nullptr);
			continue;
		}
		auto Value = std::make_unique<FNetShadowValue>(Entry.Property);
		if (!UE::Net::ReadValue(Reader, Entry.Property, Value->Data, *this))
			return Fail(FString::Printf("replicated member %s did not decode", *Entry.Property->GetName()));
		Received.push_back(std::move(Value));
	}
	if (!Reader.AtEnd() || Reader.IsError())
		return Fail("the update did not decode whole");
	// Apply every value, then notify the changed ones with their old values.
	std::vector<std::pair<int32, std::unique_ptr<FNetShadowValue>>> Changed;
	for (int32 I = 0; I < Props.Num(); ++I)
	{
		const FProperty* Property = Props[I].Property;
		void* Current = Property->ContainerPtrToValuePtr(To);
		if (!Received[I] || UE::Net::Identical(Property, Current, Received[I]->Data))
			continue;
		auto Old = std::make_unique<FNetShadowValue>(Property);
		Property->CopyCompleteValue(Old->Data, Current);
		Property->CopyCompleteValue(Current, Received[I]->Data);
		Changed.emplace_back(I, std::move(Old));
	}
	// A separate pass, so each notify function sees the destination with all members already
	// updated.
	for (const auto& [Index, Old] : Changed)
		if (!Props[Index].RepNotifyFunction.IsNone() && To->FindFunction(Props[Index].RepNotifyFunction))
		{
			Notified.Add(Props[Index].RepNotifyFunction);
			CallNotify(To, Props[Index], Old->Data);
		}
	return true;
}
