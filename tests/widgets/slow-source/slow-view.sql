-- Turns a copy of samples/data/europe-110m.gpkg, as slow.gpkg beside slow.gvd, into a source
-- whose read is slow by construction rather than by size: its layer "slow" is a view over the
-- countries in which SQLite counts to a million before it gives each row's geometry (some
-- twenty million of its steps, well within the reader's bound for a statement that gives no
-- row). Reading its few dozen features takes tens of seconds on any machine, since the count
-- runs on one thread however many cores there are, while the file stays small. Counting the
-- view's rows and the range of its keys stays cheap: SQLite leaves the geometry out of both.
CREATE VIEW slow AS
  SELECT c.fid AS fid,
         (WITH RECURSIVE r(n) AS (SELECT c.fid UNION ALL SELECT n + 1 FROM r WHERE n < c.fid + 1000000)
          SELECT c.geom FROM r WHERE n = c.fid + 1000000) AS geom
  FROM countries AS c;
INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id)
  VALUES ('slow', 'features', 'slow', 4326);
INSERT INTO gpkg_geometry_columns VALUES ('slow', 'geom', 'MULTIPOLYGON', 4326, 0, 0);
