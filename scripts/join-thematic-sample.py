#!/usr/bin/env python3
"""Joins public US figures to the county and state boundaries of vega-datasets' us-10m.json
and writes the thematic sample (see fetch-thematic-sample.sh).

    scripts/join-thematic-sample.py VEGA_DATA_FOLDER OUTPUT_FOLDER"""

import csv
import json
import os
import sys

data, output = sys.argv[1], sys.argv[2]

with open(os.path.join(data, "us-10m.json"), encoding="utf-8") as f:
    topology = json.load(f)
with open(os.path.join(data, "unemployment.tsv"), encoding="utf-8") as f:
    # Rates as fractions: written as percentages, as they are usually read.
    rates = {int(row["id"]): round(float(row["rate"]) * 100, 1)
             for row in csv.DictReader(f, delimiter="\t")}
with open(os.path.join(data, "population_engineers_hurricanes.csv"), encoding="utf-8") as f:
    states = {int(row["id"]): (row["state"], int(row["population"])) for row in csv.DictReader(f)}

# A county without a figure keeps no value of the field: the map draws it as other.
for county in topology["objects"]["counties"]["geometries"]:
    properties = {"fips": county["id"]}
    if county["id"] in rates:
        properties["unemployment"] = rates[county["id"]]
    county["properties"] = properties
for state in topology["objects"]["states"]["geometries"]:
    properties = {"fips": state["id"]}
    if state["id"] in states:
        properties["name"], properties["population"] = states[state["id"]]
    state["properties"] = properties
with open(os.path.join(output, "us-figures.json"), "w", encoding="utf-8") as f:
    json.dump(topology, f, separators=(",", ":"))

conus = "EPSG:5070"  # NAD83 / Conus Albers, equal area
bounds = [-125, 24, -66, 50]
document = {
    "format": "orvada-map-document",
    "version": 1,
    "comment": "Two choropleths over public US figures: county unemployment around 2009 in "
               "seven natural-breaks classes, state population in 2016 in round steps.",
    "page": {"width": 297, "height": 210, "units": "mm"},
    "maps": [
        {"name": "Unemployment", "crs": conus, "visibleBoundsLonLat": bounds,
         "layers": [
             {"name": "Unemployment rate, %", "source": "us-figures.json",
              "sourceLayer": "counties",
              "style": {"outline": "#ffffff", "outlineWidth": 0.1},
              "classify": {"field": "unemployment", "method": "jenks", "count": 7,
                           "ramp": ["#fff7bc", "#fec44f", "#d95f0e"],
                           "other": {"legend": "No figure", "style": {"fill": "#d0d0d0"}}}},
             {"name": "States", "source": "us-figures.json", "sourceLayer": "states",
              "style": {"fill": "none", "outline": "#404040", "outlineWidth": 0.4}}]},
        {"name": "Population", "crs": conus, "visibleBoundsLonLat": bounds,
         "layers": [
             {"name": "Population, 2016", "source": "us-figures.json", "sourceLayer": "states",
              "style": {"outline": "#ffffff", "outlineWidth": 0.3},
              "classify": {"field": "population", "method": "pretty", "count": 5,
                           "ramp": ["#deebf7", "#08519c"],
                           "other": {"legend": "No figure", "style": {"fill": "#d0d0d0"}}}}]},
    ],
    "focusMap": "Unemployment",
    "elements": [
        {"type": "text", "text": "Unemployment by county, about 2009",
         "place": {"x": 10, "y": 5, "width": 180, "height": 10}, "fontSize": 14, "bold": True},
        {"type": "mapFrame", "id": "unemployment", "map": "Unemployment",
         "place": {"x": 10, "y": 17, "width": 180, "height": 120}},
        {"type": "legend", "frame": "unemployment", "title": "", "fontSize": 7,
         "place": {"x": 195, "y": 17, "width": 50, "height": 60}},
        {"type": "text", "text": "Population by state, 2016",
         "place": {"x": 10, "y": 140, "width": 100, "height": 8}, "fontSize": 11, "bold": True},
        {"type": "mapFrame", "id": "population", "map": "Population",
         "place": {"x": 10, "y": 149, "width": 90, "height": 55}},
        {"type": "legend", "frame": "population", "title": "", "fontSize": 7,
         "place": {"x": 105, "y": 149, "width": 55, "height": 40}},
        {"type": "scaleBar", "frame": "unemployment", "unit": "km",
         "place": {"x": 195, "y": 125, "width": 50, "height": 10}},
    ],
}
with open(os.path.join(output, "us-thematic.gvd"), "w", encoding="utf-8") as f:
    json.dump(document, f, indent=2)
    f.write("\n")
