// Whether the object system is up: true from start until the object module shuts it down. Modules check it before
// touching objects in ShutdownModule.
#pragma once

bool UObjectInitialized();
void SetUObjectInitialized(bool bInitialized);
