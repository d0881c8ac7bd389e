// UMOMissionNode: an end node; reaching it ends its mission, as a success only when its state is Successful.
#pragma once

#include "MOTextNode.h"

class UMOMissionNode : public UMOTextNode
{
	DECLARE_CLASS(UMOMissionNode, UMOTextNode)
	static void RegisterReflection(TClassBuilder<UMOMissionNode>& B);

	EMissionState NodeMissionState = EMissionState::None;
};
