#!/usr/bin/env python3
"""Checks docs/map-document-format.schema.json: it is a valid schema, it accepts every sample
document, the built-in start document and the format guide's example, and it refuses a table
of documents that the viewer refuses for their structure."""
import copy
import json
import pathlib
import re
import sys

import jsonschema

root = pathlib.Path(sys.argv[1])
schema = json.loads((root / "docs/map-document-format.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []


def check(name, document, valid):
    errors = list(validator.iter_errors(document))
    if valid and errors:
        failures.append(f"{name}: refused: {errors[0].message} at {list(errors[0].absolute_path)}")
    if not valid and not errors:
        failures.append(f"{name}: accepted, but the viewer refuses it")


guide = (root / "docs/map-document-format.md").read_text()
example = json.loads(re.search(r"```json\n(.*?)```", guide, re.S).group(1))
check("the guide's example", example, True)
# The layers the guide shows for thematic maps.
thematic = guide[guide.index("### Thematic maps") : guide.index("### Raster layers")]
layer_validator = jsonschema.Draft202012Validator(
    {"$ref": "#/$defs/layer", "$defs": schema["$defs"]})
for i, block in enumerate(re.findall(r"```json\n(.*?)```", thematic, re.S)):
    errors = list(layer_validator.iter_errors(json.loads(block)))
    if errors:
        failures.append(f"the guide's thematic layer {i + 1}: refused: {errors[0].message}")
# The layers the guide shows for rasters.
rasters = guide[guide.index("### Raster layers") : guide.index("### Data sources")]
for i, block in enumerate(re.findall(r"```json\n(.*?)```", rasters, re.S)):
    errors = list(layer_validator.iter_errors(json.loads(block)))
    if errors:
        failures.append(f"the guide's raster layer {i + 1}: refused: {errors[0].message}")
documents = sorted((root / "samples").glob("*.gvd"))
documents.append(root / "orvada/document/builtin/start.gvd")
for path in documents:
    check(str(path.relative_to(root)), json.loads(path.read_text()), True)


def changed(edit):
    document = copy.deepcopy(example)
    edit(document)
    return document


DELETE = object()


def setter(path, value):
    def edit(document):
        *parents, last = path
        node = document
        for key in parents:
            node = node[key]
        if value is DELETE:
            del node[last]
        else:
            node[last] = value
    return edit


refused = {
    "misspelt member": setter(["fokusMap"], "World"),
    "other version": setter(["version"], 2),
    "no maps": setter(["maps"], []),
    "page wider than 5 m in inches": lambda d: d["page"].update(units="in", width=200),
    "page of zero height": setter(["page", "height"], 0),
    "colour name in capitals": setter(["maps", 0, "background"], "Navy"),
    "hex colour of five digits": setter(["maps", 0, "background"], "#12345"),
    "opacity above 1": setter(["maps", 0, "layers", 0, "style", "opacity"], 1.5),
    "unknown marker": setter(["maps", 1, "layers", 2, "style", "marker"], "star"),
    "source and features": setter(["maps", 0, "layers", 0, "features"], []),
    "neither source nor features": setter(["maps", 0, "layers", 0, "source"], DELETE),
    "driver outside the list": setter(["maps", 0, "layers", 0, "driver"], "CSV"),
    "inline features with a driver": setter(["maps", 1, "layers", 2, "driver"], "GeoJSON"),
    "both kinds of bounds": setter(["maps", 0, "visibleBounds"], [0, 0, 1, 1]),
    "latitude beyond the pole": setter(["maps", 1, "visibleBoundsLonLat"], [-12, 34, 35, 91]),
    "position of one number": setter(
        ["maps", 1, "layers", 2, "features", 0, "coordinates"], [2.3]),
    "unknown geometry type": setter(["maps", 1, "layers", 2, "features", 0, "type"], "Circle"),
    "element without a place": setter(["elements", 2, "place"], DELETE),
    "unknown element type": setter(["elements", 0, "type"], "image"),
    "legend without a frame": setter(["elements", 4, "frame"], DELETE),
    "text member on a frame": setter(["elements", 2, "fontSize"], 12),
    "empty element id": setter(["elements", 2, "id"], ""),
    "string too long": setter(["elements", 1, "text"], "x" * 4097),
    "raster member on a vector layer": setter(["maps", 0, "layers", 0, "raster"], {"band": 1}),
    "classify on a raster layer": lambda d: d["maps"][0]["layers"][0].update(
        source="dem.TIF", classify={"field": "a", "method": "jenks", "count": 3}),
    "fill in a raster layer's style": lambda d: d["maps"][0]["layers"][0].update(
        driver="GTiff", style={"fill": "red"}),
    "raster with two bands": lambda d: d["maps"][0]["layers"][0].update(
        source="dem.tif", style={}, raster={"bands": [1, 2]}),
    "raster ramp type without a ramp": lambda d: d["maps"][0]["layers"][0].update(
        source="dem.tif", style={}, raster={"rampType": "discrete"}),
    "raster unknown resampling": lambda d: d["maps"][0]["layers"][0].update(
        source="dem.tif", style={}, raster={"resampling": "lanczos"}),
    "string holding NUL": setter(["maps", 0, "layers", 0, "sourceCrs"], "EPSG:4326\u0000"),
}
for name, edit in refused.items():
    check(name, changed(edit), False)

accepted = {
    "bounds across the antimeridian": setter(["maps", 0, "visibleBoundsLonLat"], [120, -50, -70, 10]),
    "comment in a style": setter(["maps", 0, "layers", 0, "style", "comment"], {"any": 1}),
    "hex colour with alpha": setter(["maps", 0, "background"], "#d6e9f580"),
    "feature with null geometry": setter(
        ["maps", 1, "layers", 2, "features", 1, "geometry"], None),
}
for name, edit in accepted.items():
    check(name, changed(edit), True)

for failure in failures:
    print(failure)
print(f"{len(documents) + 1} documents checked, {len(refused)} refused and "
      f"{len(accepted)} accepted variants")
sys.exit(1 if failures else 0)
