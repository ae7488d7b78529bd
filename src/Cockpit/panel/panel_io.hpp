#pragma once
// Builds panels from panel files (property lists). Each read makes a fresh, independent
// object tree; textures are shared through the panel texture cache.
//
//   <PropertyList>
//     <name/> <w>1024</w> <h>443</h> <autohide>true</autohide> <background>path</background>
//     <instruments>
//       <instrument> <name/> <x/> <y/> <w/> <h/> <w-base/> <h-base/>
//         <actions> <action> <button/> <x/> <y/> <w/> <h/> <repeatable/> <binding/>...
//                            <mod-up> <binding/>... </mod-up> </action> </actions>
//         <layers> <layer> <type>texture|group|switch|text|built-in</type> <w/> <h/> <emissive/>
//                          <texture> <path/> <x1/> <y1/> <x2/> <y2/> </texture>
//                          <class>mag-ribbon</class> (built-in: the compass card)
//                          <color/> <point-size/> <font/> <chunks> <chunk> <type/> <format/>
//                            <text/> <property/> <scale/> <offset/> <truncate/> </chunk> </chunks>
//                          <transformations> <transformation> <type>x-shift|y-shift|rotation</type>
//                            <property/> <min/> <max/> <modulator/> <scale/> <offset/>
//                            <interpolation/> </transformation> </transformations>
//                  </layer> </layers>
//       </instrument>
//       <special-instrument> <name>KLN89 GPS</name> <x/> <y/> </special-instrument>
//     </instruments>
//   </PropertyList>

#include "src/Cockpit/panel/panel.hpp"

#include <string>

/// Reads the panel file `path` (aircraft folder first, then the data folders; never outside
/// them). None, reported to the user, when the file is missing or not a property list.
KSSharedPtr<AVPanel> loadPanel(const std::string& path);
/// The panel of a property tree already read; none when the tree cannot make one.
KSSharedPtr<AVPanel> readPanel(KSPropertyNode* root);
